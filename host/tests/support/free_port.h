#pragma once

#include <cstdint>

namespace nomlark::testing {

// A loopback port that was free a moment ago.
uint16_t free_port();

}  // namespace nomlark::testing
