#pragma once
// Discord rich presence: the command hands the newest wish to one worker
// thread that owns the IPC connection to the local Discord client.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_read.h"
#include "core/result.h"

namespace nomlark::discord {

struct PresenceButton {
  std::string label;
  std::string url;
  bool operator==(const PresenceButton&) const = default;
};

struct Presence {
  std::string client_id;
  std::optional<std::string> details;
  std::optional<std::string> state;
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
  std::optional<std::string> large_image;
  std::optional<std::string> large_text;
  std::vector<PresenceButton> buttons;
  bool operator==(const Presence&) const = default;
};

// The "presence" argument: a Presence or null; the error is the reason text.
Result<std::optional<Presence>> parse_presence(const Json& value);

// Discord's activity object for a presence.
Json build_activity(const Presence& presence);

class PresenceService;

// The service the command talks to; its worker starts on the first set().
std::shared_ptr<PresenceService> make_presence_service();
void discord_presence_set(PresenceService& service, std::optional<Presence> presence);

}  // namespace nomlark::discord
