#include "host/port_choice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace nomlark::host {
namespace {

// Binds (and at once closes) a socket on the any-address of one family.
// Returns the bound port, 0 on failure.
uint16_t try_bind(int family, int type, uint16_t port) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int one = 1;
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t length;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(port);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(port);
    length = sizeof *a;
  }
  uint16_t bound = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
      (type != SOCK_STREAM || ::listen(fd, 1) == 0) &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    bound = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  ::close(fd);
  return bound;
}

bool udp_port_is_free(uint16_t port) {
  return try_bind(AF_INET6, SOCK_DGRAM, port) != 0 && try_bind(AF_INET, SOCK_DGRAM, port) != 0;
}

}  // namespace

bool tcp_port_is_free(uint16_t port) {
  return try_bind(AF_INET6, SOCK_STREAM, port) != 0 && try_bind(AF_INET, SOCK_STREAM, port) != 0;
}

std::optional<uint16_t> pick_unused_port() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> range(15000, 24999);
  for (int i = 0; i < 10; ++i) {
    const auto port = static_cast<uint16_t>(range(random));
    if (tcp_port_is_free(port) && udp_port_is_free(port)) return port;
  }
  for (int i = 0; i < 10; ++i) {
    const uint16_t port = try_bind(AF_INET, SOCK_STREAM, 0);
    if (port != 0 && udp_port_is_free(port)) return port;
  }
  return std::nullopt;
}

Result<uint16_t> choose_port(std::span<const uint16_t> preferred) {
  for (uint16_t port : preferred) {
    if (tcp_port_is_free(port)) return port;
  }
  if (auto picked = pick_unused_port()) return *picked;
  return Err{"no unused port for the app server"};
}

}  // namespace nomlark::host
