#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"

namespace nomlark::host {

// Free = a TCP listener can be bound on the IPv6 and then the IPv4 any-address.
bool tcp_port_is_free(uint16_t port);

// Some other free port: random ones in 15000-24999 free for TCP and UDP, then
// ones the system assigns.
std::optional<uint16_t> pick_unused_port();

// The first free preferred port, else the picker's; the error text ends start-up.
Result<uint16_t> choose_port(std::span<const uint16_t> preferred);

}  // namespace nomlark::host
