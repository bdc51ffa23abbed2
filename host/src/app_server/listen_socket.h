#pragma once
// The app server's listening socket: the one part of the server that talks to
// the operating system's sockets directly.

#include <cstdint>

#include "core/result.h"

namespace nomlark {

// A socket as the system numbers it (a descriptor, or a SOCKET on Windows).
using NativeSocket = std::intptr_t;

// Binds and listens on the first address of "localhost:<port>" that can be
// bound. The error text is the resolver's or the last bind's.
Result<NativeSocket> listen_on_localhost(uint16_t port);

// Closes a socket that no server took over.
void close_socket(NativeSocket socket);

}  // namespace nomlark
