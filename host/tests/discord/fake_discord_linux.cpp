// The fake Discord's endpoint on Linux: a Unix socket in a temp folder.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "fake_peer.h"
#include "support/temp_dir.h"

namespace nomlark::discord::testing {
namespace {

int wait_ms(std::chrono::milliseconds wait) { return static_cast<int>(wait.count()); }

class SocketConnection final : public PeerConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { ::close(fd_); }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  std::optional<size_t> read_some(char* out, size_t size, std::chrono::milliseconds wait) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms(wait)) <= 0) return 0;
    const ssize_t n = ::recv(fd_, out, size, 0);
    if (n <= 0) return std::nullopt;
    return static_cast<size_t>(n);
  }

  void send(const std::string& bytes) override {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

class SocketListener final : public PeerListener {
 public:
  explicit SocketListener(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    std::filesystem::create_directories(path_.parent_path());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
      ::close(fd_);
      throw std::runtime_error("fake Discord cannot listen at " + path_.string());
    }
  }
  ~SocketListener() override {
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;

  std::unique_ptr<PeerConnection> accept(std::chrono::milliseconds wait) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms(wait)) <= 0) return nullptr;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<SocketConnection>(fd);
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<PeerListener> PeerListener::listen(const std::string& endpoint) {
  return std::make_unique<SocketListener>(endpoint);
}

struct IpcEndpoints::Place {
  nomlark::testing::TempDir dir;
};

IpcEndpoints::IpcEndpoints() : place_(std::make_unique<Place>()) {}
IpcEndpoints::~IpcEndpoints() = default;

std::string IpcEndpoints::name(int index) const {
  return (place_->dir / ("discord-ipc-" + std::to_string(index))).string();
}

TransportOpener IpcEndpoints::opener() const {
  std::vector<std::filesystem::path> candidates;
  for (int i = 0; i < 10; ++i) candidates.emplace_back(name(i));
  return [candidates] { return open_first_socket(candidates); };
}

}  // namespace nomlark::discord::testing
