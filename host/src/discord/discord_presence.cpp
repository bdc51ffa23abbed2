#include "discord/discord_presence.h"

// Placeholder bodies until the presence worker lands.
namespace nomlark::discord {

class PresenceService {};

Result<std::optional<Presence>> parse_presence(const Json&) { return std::optional<Presence>{}; }
Json build_activity(const Presence&) { return Json::object(); }
std::shared_ptr<PresenceService> make_presence_service() { return std::make_shared<PresenceService>(); }
void discord_presence_set(PresenceService&, std::optional<Presence>) {}

}  // namespace nomlark::discord
