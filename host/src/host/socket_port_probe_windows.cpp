// The port probe on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "app_server/port_listeners.h"
#include "host/port_choice.h"

namespace nomlark::host {
namespace {

class SocketPortProbe final : public PortProbe {
 public:
  SocketPortProbe() {
    WSADATA data;
    ready_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  SocketPortProbe(const SocketPortProbe&) = delete;
  SocketPortProbe& operator=(const SocketPortProbe&) = delete;
  ~SocketPortProbe() override {
    if (ready_) WSACleanup();
  }

  Probe bind(Family family, Protocol protocol, uint16_t port) override {
    if (!ready_) return {Probe::Outcome::Taken, 0};
    auto [probe, in_use] = bind_exclusively(family, protocol, port);
    // Connections of an ended listener waiting out their time refuse an
    // exclusive bind, though they hold the port for no program: a host
    // started right after another must get the same port (the same web
    // origin, where the user's records are). The app server's listener binds
    // past them the same way (listen_socket_windows.cpp).
    if (probe.outcome == Probe::Outcome::Taken && protocol == Protocol::Tcp && port != 0 && in_use &&
        !port_has_listener(port))
      probe = {Probe::Outcome::Bound, port};
    return probe;
  }

 private:
  struct Attempt {
    Probe probe;
    bool in_use = false;  // refused because something uses the address
  };

  Attempt bind_exclusively(Family family, Protocol protocol, uint16_t port) {
    const int domain = family == Family::V6 ? AF_INET6 : AF_INET;
    const int type = protocol == Protocol::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    const SOCKET s = WSASocketW(domain, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      // A system without the IPv6 stack refuses the family itself.
      const int error = WSAGetLastError();
      const bool no_family = error == WSAEAFNOSUPPORT || error == WSAEPFNOSUPPORT || error == WSAEPROTONOSUPPORT;
      return {{no_family ? Probe::Outcome::NoFamily : Probe::Outcome::Taken, 0}};
    }
    // Windows lets a socket bind the any-address beside another program's
    // socket on a specific address of the same port; exclusive use refuses
    // any overlap, so such a listener shows as taken.
    const BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_storage storage{};
    int length;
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
    Attempt attempt;
    if (::bind(s, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
        (type != SOCK_STREAM || ::listen(s, 1) == 0) &&
        getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
      attempt.probe = {Probe::Outcome::Bound, ntohs(domain == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                                                : reinterpret_cast<sockaddr_in*>(&storage)->sin_port)};
    } else {
      attempt.in_use = WSAGetLastError() == WSAEADDRINUSE;
    }
    closesocket(s);
    return attempt;
  }

  bool ready_ = false;
};

}  // namespace

PortProbe& system_port_probe() {
  static SocketPortProbe probe;
  return probe;
}

}  // namespace nomlark::host
