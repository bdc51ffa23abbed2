#pragma once
// The choice of the app server's port: preferred ports first, then any free one.

#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"

namespace nomlark::host {

enum class Family { V4, V6 };
enum class Protocol { Tcp, Udp };

struct Probe {
  enum class Outcome {
    Bound,     // the port could be bound (and, for TCP, listened on)
    Taken,     // binding failed: something holds the port, or the system refused
    NoFamily,  // the system has no such address family at all
  };
  Outcome outcome = Outcome::Taken;
  uint16_t port = 0;  // the bound port, when bound
};

// Test binds on the operating system's sockets; one implementation per platform.
class PortProbe {
 public:
  virtual ~PortProbe() = default;
  // Binds a socket on the any-address of `family` and closes it at once.
  // Port 0 lets the system assign one, reported in the answer.
  virtual Probe bind(Family family, Protocol protocol, uint16_t port) = 0;
};

PortProbe& system_port_probe();

// Free = bound on the IPv6 and then the IPv4 any-address. A system without
// IPv6 leaves the decision to IPv4; a port held on IPv6 is still occupied.
bool port_is_free(PortProbe& probe, Protocol protocol, uint16_t port);

// Some other free port: random ones in 15000-24999 free for TCP and UDP, then
// ones the system assigns.
std::optional<uint16_t> pick_unused_port(PortProbe& probe);

// The first free preferred port, else the picker's; the error text ends start-up.
Result<uint16_t> choose_port(PortProbe& probe, std::span<const uint16_t> preferred);

}  // namespace nomlark::host
