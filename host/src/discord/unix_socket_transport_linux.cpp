#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "discord/ipc_transport.h"

namespace nomlark::discord {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int remaining_ms(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
}

// Waits until the socket is ready for `events`; false on time-out.
Result<bool> wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return Err{errno_text("poll")};
  }
}

}  // namespace

UnixSocketTransport::UnixSocketTransport(int fd) : fd_(fd) {
  // Every wait goes through poll with a deadline; a blocking call could hang on a stuck peer.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

UnixSocketTransport::~UnixSocketTransport() { ::close(fd_); }

Status UnixSocketTransport::write_all(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto ready = wait_ready(fd_, POLLOUT, deadline);
      if (!ready) return ready.err();
      if (!*ready) return Err{"timed out writing to Discord"};
      continue;
    }
    return Err{errno_text("write to Discord")};
  }
  return {};
}

Status UnixSocketTransport::read_exact(char* out, size_t size, Deadline deadline) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd_, out + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Err{"Discord closed the connection"};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto ready = wait_ready(fd_, POLLIN, deadline);
      if (!ready) return ready.err();
      if (!*ready) return Err{"timed out waiting for Discord"};
      continue;
    }
    return Err{errno_text("read from Discord")};
  }
  return {};
}

Result<std::unique_ptr<IpcTransport>> connect_unix_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return Err{text + ": path too long for a socket"};
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

  // Non-blocking from the start: a listener with a full backlog fails at once
  // instead of holding the worker.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err{errno_text("socket")};
  auto transport = std::make_unique<UnixSocketTransport>(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Err{text + ": " + std::strerror(errno)};
  }
  // The shared temp folder lets any local user create a socket with this
  // name; presence data only goes to a process of our own user.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return Err{errno_text("peer credentials")};
  if (peer.uid != ::geteuid()) return Err{text + ": served by another user"};
  return std::unique_ptr<IpcTransport>(std::move(transport));
}

Result<std::unique_ptr<IpcTransport>> open_first_socket(const std::vector<std::filesystem::path>& candidates) {
  std::optional<std::string> last_error;
  for (const auto& path : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_socket(path, ec)) continue;
    auto transport = connect_unix_socket(path);
    if (transport) return transport;
    last_error = transport.error();
  }
  return Err{last_error.value_or("Discord is not running: no IPC socket found")};
}

std::vector<std::filesystem::path> ipc_socket_candidates(const EnvLookup& env) {
  std::vector<std::filesystem::path> bases;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    if (auto value = env(name); value && !value->empty()) bases.emplace_back(*value);
  }
  bases.emplace_back("/tmp");
  static const char* const kSubfolders[] = {
      "",
      "app/com.discordapp.Discord",
      "app/com.discordapp.DiscordCanary",
      "app/com.discordapp.DiscordPTB",
      "snap.discord",
      "snap.discord-canary",
      ".flatpak/dev.vencord.Vesktop/xdg-run",
  };
  std::vector<std::filesystem::path> out;
  std::vector<std::filesystem::path> seen;
  for (const auto& base : bases) {
    auto normal = base.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    if (std::find(seen.begin(), seen.end(), normal) != seen.end()) continue;
    seen.push_back(normal);
    for (const char* sub : kSubfolders) {
      const auto folder = *sub ? normal / sub : normal;
      for (int i = 0; i < 10; ++i) out.push_back(folder / ("discord-ipc-" + std::to_string(i)));
    }
  }
  return out;
}

TransportOpener local_ipc_opener() {
  return [] {
    return open_first_socket(ipc_socket_candidates([](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (!value) return std::nullopt;
      return std::string(value);
    }));
  };
}

}  // namespace nomlark::discord
