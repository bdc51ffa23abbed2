#pragma once
// Plain TCP sockets for tests: a client connection and a listener held the
// way another program would hold a port. One implementation per platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nomlark::testing {

// A connected stream, closed with the object.
class TcpConnection {
 public:
  // The first address of host:port that accepts; reads give up after 10 s.
  static std::optional<TcpConnection> open(const std::string& host, uint16_t port);
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&&) = delete;
  ~TcpConnection();

  bool send_all(std::string_view data);
  // Everything the peer sends until it closes (or the read times out).
  std::string read_to_end();

 private:
  explicit TcpConnection(std::intptr_t socket) : socket_(socket) {}
  std::intptr_t socket_;
};

// A listener on a numeric address ("127.0.0.1", "::1", "0.0.0.0", "::"),
// held until the object goes. Port 0 lets the system assign one. An IPv6
// listener takes IPv4 too unless `v6_only`.
class HeldListener {
 public:
  HeldListener(const std::string& address, uint16_t port, bool v6_only = true);
  HeldListener(const HeldListener&) = delete;
  HeldListener& operator=(const HeldListener&) = delete;
  ~HeldListener();

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

 private:
  std::intptr_t socket_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// A port that was free on both address families a moment ago.
uint16_t free_port();

}  // namespace nomlark::testing
