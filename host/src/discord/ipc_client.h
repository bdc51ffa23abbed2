#pragma once
// The client side of the Discord desktop client's local RPC: connect with a
// handshake, set or clear the activity, close.

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "core/json_read.h"
#include "core/result.h"
#include "discord/ipc_frame.h"
#include "discord/ipc_transport.h"

namespace nomlark::discord {

// What the presence worker needs of a connection; errors are display texts.
class PresenceClient {
 public:
  virtual ~PresenceClient() = default;
  // Opens the channel and performs the handshake, reading Discord's answer.
  virtual Status connect() = 0;
  // One set-activity request and its answer.
  virtual Status set_activity(const Json& activity) = 0;
  // The same request without an activity.
  virtual Status clear_activity() = 0;
  virtual Status close() = 0;
};

// Makes an unconnected client for a Discord application id; no I/O.
using ClientFactory = std::function<std::unique_ptr<PresenceClient>(const std::string& client_id)>;

struct IpcOptions {
  TransportOpener open = local_ipc_opener();
  // For each exchange: a request and its answer, or the handshake.
  std::chrono::milliseconds timeout{5000};
  uint32_t max_frame = kMaxFrameSize;
};

class DiscordIpcClient final : public PresenceClient {
 public:
  DiscordIpcClient(std::string client_id, IpcOptions options);

  Status connect() override;
  Status set_activity(const Json& activity) override;
  Status clear_activity() override;
  Status close() override;

 private:
  Status send_activity(Json args);
  // The next frame of opcode Frame, answering pings on the way.
  Result<Json> read_answer(Deadline deadline);
  Deadline deadline() const;
  std::string nonce();

  std::string client_id_;
  IpcOptions options_;
  std::unique_ptr<IpcTransport> transport_;
  std::mt19937_64 random_;
};

// Clients that talk to the Discord client found on this machine.
ClientFactory local_discord_clients();

}  // namespace nomlark::discord
