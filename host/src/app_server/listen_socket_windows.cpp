#include "app_server/listen_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <string>

#include "app_server/port_listeners.h"
#include "core/system_message.h"

namespace nomlark {
namespace {

// The system's text for a Winsock error, as the bind's error text.
std::string os_error(int code) {
  return system_message(static_cast<unsigned long>(code), "Winsock error") + " (os error " + std::to_string(code) + ")";
}

// Winsock counts its users; the server's sockets keep it up for the process.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

Result<NativeSocket> listen_on_localhost(uint16_t port) {
  if (!winsock_ready()) return Err{"Winsock could not be started"};
  addrinfoW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfoW* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = GetAddrInfoW(L"localhost", std::to_wstring(port).c_str(), &hints, &found); rc != 0) {
    return Err{"failed to resolve localhost:" + service + ": " + os_error(rc)};
  }
  std::string last_error = "no address for localhost";
  int last_code = 0;
  const auto try_listen = [&](const addrinfoW* a, bool exclusive) -> SOCKET {
    const SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last_code = WSAGetLastError();
      last_error = os_error(last_code);
      return s;
    }
    // Address sharing on Windows would let another program bind the same
    // port over ours; the exclusive use refuses it.
    const BOOL one = TRUE;
    if (exclusive) setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && ::listen(s, 128) == 0) return s;
    last_code = WSAGetLastError();
    last_error = os_error(last_code);
    closesocket(s);
    return INVALID_SOCKET;
  };
  for (addrinfoW* a = found; a; a = a->ai_next) {
    SOCKET s = try_listen(a, true);
    // An exclusive bind is refused as long as connections of an ended
    // listener on the port wait out their time, a previous host's among them.
    // With no listener left, a plain bind takes the port (the system still
    // keeps other users' programs from binding over it).
    if (s == INVALID_SOCKET && last_code == WSAEADDRINUSE && !port_has_listener(port)) s = try_listen(a, false);
    if (s != INVALID_SOCKET) {
      FreeAddrInfoW(found);
      return static_cast<NativeSocket>(s);
    }
  }
  FreeAddrInfoW(found);
  return Err{last_error};
}

void close_socket(NativeSocket socket) { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace nomlark
