#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

#include "support/tcp.h"

namespace nomlark::testing {
namespace {

bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

constexpr std::intptr_t kNoSocket = static_cast<std::intptr_t>(INVALID_SOCKET);

SOCKET native(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

}  // namespace

std::optional<TcpConnection> TcpConnection::open(const std::string& host, uint16_t port) {
  if (!winsock_ready()) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
    s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) continue;
    const DWORD timeout_ms = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) return std::nullopt;
  return TcpConnection(static_cast<std::intptr_t>(s));
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}

TcpConnection::~TcpConnection() {
  if (socket_ != kNoSocket) closesocket(native(socket_));
}

bool TcpConnection::send_all(std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(native(socket_), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string TcpConnection::read_to_end() {
  std::string received;
  char buffer[65536];
  for (;;) {
    const int n = ::recv(native(socket_), buffer, sizeof buffer, 0);
    if (n <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

HeldListener::HeldListener(const std::string& address, uint16_t port, bool v6_only) {
  if (!winsock_ready()) return;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
  // Held with the system's defaults, as an ordinary program would hold it.
  const SOCKET s = WSASocketW(found->ai_family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) {
    socket_ = static_cast<std::intptr_t>(s);
    const DWORD v6 = v6_only ? 1 : 0;
    if (found->ai_family == AF_INET6)
      setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6), sizeof v6);
    sockaddr_storage bound{};
    int length = sizeof bound;
    bound_ = ::bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 && ::listen(s, 1) == 0 &&
             getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
    if (bound_) {
      port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
  }
  freeaddrinfo(found);
}

HeldListener::~HeldListener() {
  if (socket_ != kNoSocket) closesocket(native(socket_));
}

}  // namespace nomlark::testing
