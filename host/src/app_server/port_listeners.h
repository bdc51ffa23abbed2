#pragma once
// Whether any program listens on a TCP port (defined in the Windows build
// only, where an exclusive bind is refused even when the port's only users
// are connections of an ended listener waiting out their time).

#include <cstdint>

namespace nomlark {

// True when a socket listens on `port` on any IPv4 or IPv6 address; also
// true when the system's tables cannot be read, so that doubt keeps a port
// taken.
bool port_has_listener(uint16_t port);

}  // namespace nomlark
