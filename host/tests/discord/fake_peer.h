#pragma once
// The listening end of the fake Discord, one implementation per platform: a
// Unix socket in a temp folder, or a named pipe under a name no other test
// uses. The fake's protocol logic sits above this and is shared.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "discord/ipc_transport.h"

namespace nomlark::discord::testing {

// One accepted client.
class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  // Up to `size` bytes into `out`: 0 when none came within `wait`, none when
  // the client hung up or the channel failed.
  virtual std::optional<size_t> read_some(char* out, size_t size, std::chrono::milliseconds wait) = 0;
  // Best effort: a client that went away just misses the bytes.
  virtual void send(const std::string& bytes) = 0;
};

// Listens at one endpoint until destroyed; then the endpoint is gone, as
// when the Discord client quits.
class PeerListener {
 public:
  // Throws std::runtime_error when the endpoint cannot be served.
  static std::unique_ptr<PeerListener> listen(const std::string& endpoint);
  virtual ~PeerListener() = default;
  // A client that connected within `wait`, or null. Clients that connect
  // while an earlier one is served wait for their turn, as in a backlog.
  virtual std::unique_ptr<PeerConnection> accept(std::chrono::milliseconds wait) = 0;
};

// Where the fakes of one test listen: discord-ipc-0 .. 9 in a place of the
// test's own, searched the way the host searches the real ones.
class IpcEndpoints {
 public:
  IpcEndpoints();
  ~IpcEndpoints();
  IpcEndpoints(const IpcEndpoints&) = delete;
  IpcEndpoints& operator=(const IpcEndpoints&) = delete;

  // The endpoint discord-ipc-<index>, as a fake listens at it and as the
  // host's errors name it.
  std::string name(int index = 0) const;
  // The host's own opener over these ten endpoints.
  TransportOpener opener() const;

 private:
  struct Place;
  std::unique_ptr<Place> place_;
};

}  // namespace nomlark::discord::testing
