#include "host/port_choice.h"

#include <random>

namespace nomlark::host {

bool port_is_free(PortProbe& probe, Protocol protocol, uint16_t port) {
  const Probe v6 = probe.bind(Family::V6, protocol, port);
  if (v6.outcome == Probe::Outcome::Taken) return false;
  return probe.bind(Family::V4, protocol, port).outcome == Probe::Outcome::Bound;
}

std::optional<uint16_t> pick_unused_port(PortProbe& probe) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> range(15000, 24999);
  for (int i = 0; i < 10; ++i) {
    const auto port = static_cast<uint16_t>(range(random));
    if (port_is_free(probe, Protocol::Tcp, port) && port_is_free(probe, Protocol::Udp, port)) return port;
  }
  for (int i = 0; i < 10; ++i) {
    const Probe assigned = probe.bind(Family::V4, Protocol::Tcp, 0);
    if (assigned.outcome == Probe::Outcome::Bound && assigned.port != 0 &&
        port_is_free(probe, Protocol::Udp, assigned.port))
      return assigned.port;
  }
  return std::nullopt;
}

Result<uint16_t> choose_port(PortProbe& probe, std::span<const uint16_t> preferred) {
  for (uint16_t port : preferred) {
    if (port_is_free(probe, Protocol::Tcp, port)) return port;
  }
  if (auto picked = pick_unused_port(probe)) return *picked;
  return Err{"no unused port for the app server"};
}

}  // namespace nomlark::host
