#pragma once
// A byte stream to the local Discord client. The Unix socket is the Linux
// transport; a Windows named pipe implements the same two operations.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace nomlark::discord {

using Deadline = std::chrono::steady_clock::time_point;

class IpcTransport {
 public:
  virtual ~IpcTransport() = default;
  virtual Status write_all(std::string_view bytes, Deadline deadline) = 0;
  // Fills `out` completely, or fails on end of stream, error or deadline.
  virtual Status read_exact(char* out, size_t size, Deadline deadline) = 0;
};

// Opens a fresh transport to the Discord client.
using TransportOpener = std::function<Result<std::unique_ptr<IpcTransport>>()>;

class UnixSocketTransport final : public IpcTransport {
 public:
  // Adopts a connected stream socket.
  explicit UnixSocketTransport(int fd);
  ~UnixSocketTransport() override;
  UnixSocketTransport(const UnixSocketTransport&) = delete;
  UnixSocketTransport& operator=(const UnixSocketTransport&) = delete;

  Status write_all(std::string_view bytes, Deadline deadline) override;
  Status read_exact(char* out, size_t size, Deadline deadline) override;

 private:
  int fd_;
};

// Connects to the socket at `path` when it is served by a process of this user.
Result<std::unique_ptr<IpcTransport>> connect_unix_socket(const std::filesystem::path& path);

// The first of `candidates` that accepts a connection.
Result<std::unique_ptr<IpcTransport>> open_first_socket(const std::vector<std::filesystem::path>& candidates);

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Where the Discord client puts discord-ipc-0 .. discord-ipc-9: the runtime
// and temp folders, and the subfolders that sandboxed installs use.
std::vector<std::filesystem::path> ipc_socket_candidates(const EnvLookup& env);

// The Linux opener: the candidates from this process's environment.
TransportOpener local_ipc_opener();

}  // namespace nomlark::discord
