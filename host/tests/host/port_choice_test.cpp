#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "host/port_choice.h"

namespace nomlark::host {
namespace {

// A listener held for the test's lifetime.
class Listener {
 public:
  Listener(int family, uint16_t port, bool v6_only) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    int one = 1;
    if (family == AF_INET6) setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof(int));
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage s{};
    socklen_t length;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&s);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_any;
      a->sin6_port = htons(port);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&s);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_ANY);
      a->sin_port = htons(port);
      length = sizeof *a;
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&s), length) == 0 && ::listen(fd_, 1) == 0;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &length);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  ~Listener() { ::close(fd_); }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  bool bound_ = false;
  uint16_t port_ = 0;
};

uint16_t some_free_port() {
  Listener probe(AF_INET6, 0, false);
  return probe.port();
}

TEST(PortChoice, APortHeldOnEitherFamilyIsOccupied) {
  {
    Listener v6_only(AF_INET6, 0, true);
    ASSERT_TRUE(v6_only.bound());
    EXPECT_FALSE(tcp_port_is_free(v6_only.port()));
  }
  {
    Listener v4(AF_INET, 0, false);
    ASSERT_TRUE(v4.bound());
    EXPECT_FALSE(tcp_port_is_free(v4.port()));
  }
  EXPECT_TRUE(tcp_port_is_free(some_free_port()));
}

TEST(PortChoice, TakesTheFirstFreePreferredPort) {
  Listener held(AF_INET6, 0, true);
  const uint16_t free_one = some_free_port();
  const std::array<uint16_t, 2> preferred{held.port(), free_one};
  auto chosen = choose_port(preferred);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, free_one);
}

TEST(PortChoice, FallsBackToThePickerWhenEveryPreferredPortIsTaken) {
  Listener a(AF_INET, 0, false), b(AF_INET6, 0, false);
  const std::array<uint16_t, 2> preferred{a.port(), b.port()};
  auto chosen = choose_port(preferred);
  ASSERT_TRUE(chosen);
  EXPECT_NE(*chosen, a.port());
  EXPECT_NE(*chosen, b.port());
  EXPECT_TRUE(tcp_port_is_free(*chosen));
}

}  // namespace
}  // namespace nomlark::host
