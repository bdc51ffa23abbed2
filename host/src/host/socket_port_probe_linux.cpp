// The port probe on BSD sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "host/port_choice.h"

namespace nomlark::host {
namespace {

class SocketPortProbe final : public PortProbe {
 public:
  Probe bind(Family family, Protocol protocol, uint16_t port) override {
    const int domain = family == Family::V6 ? AF_INET6 : AF_INET;
    const int type = protocol == Protocol::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      // A kernel started without IPv6 refuses the family itself.
      const bool no_family = errno == EAFNOSUPPORT || errno == EPFNOSUPPORT || errno == EPROTONOSUPPORT;
      return {no_family ? Probe::Outcome::NoFamily : Probe::Outcome::Taken, 0};
    }
    int one = 1;
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length;
    if (domain == AF_INET6) {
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
    Probe probe;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
        (type != SOCK_STREAM || ::listen(fd, 1) == 0) &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
      probe = {Probe::Outcome::Bound, ntohs(domain == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                                                : reinterpret_cast<sockaddr_in*>(&storage)->sin_port)};
    }
    ::close(fd);
    return probe;
  }
};

}  // namespace

PortProbe& system_port_probe() {
  static SocketPortProbe probe;
  return probe;
}

}  // namespace nomlark::host
