#pragma once
// Discord rich presence: the command hands the newest wish to one worker
// thread that owns the IPC connection to the local Discord client.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/json_read.h"
#include "core/result.h"
#include "discord/ipc_client.h"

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

struct PresenceTiming {
  // A shown presence is sent again this often, which also notices a lost connection.
  std::chrono::milliseconds refresh{60'000};
  // After a failed apply, the next attempt comes this much later.
  std::chrono::milliseconds retry{15'000};
  // At most one apply per window; messages inside it collapse to the last.
  std::chrono::milliseconds rate_window{4'000};
};

struct PresenceOptions {
  PresenceTiming timing;
  ClientFactory clients = local_discord_clients();
};

class PresenceChannel;

// The command's side of the worker: the sending end of its channel, and the
// one-time start of the worker thread.
class PresenceService {
 public:
  explicit PresenceService(PresenceOptions options);
  // Ends the channel, so a running worker closes its connection and stops.
  ~PresenceService();
  PresenceService(const PresenceService&) = delete;
  PresenceService& operator=(const PresenceService&) = delete;

  void set(std::optional<Presence> presence);

 private:
  const std::shared_ptr<const PresenceOptions> options_;
  const std::shared_ptr<PresenceChannel> channel_;
  Guarded<bool> started_;
};

// The service the command talks to; its worker starts on the first set().
std::shared_ptr<PresenceService> make_presence_service();
std::shared_ptr<PresenceService> make_presence_service(PresenceOptions options);
void discord_presence_set(PresenceService& service, std::optional<Presence> presence);

}  // namespace nomlark::discord
