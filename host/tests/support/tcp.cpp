#include "support/tcp.h"

namespace nomlark::testing {

uint16_t free_port() { return HeldListener("::", 0, false).port(); }

}  // namespace nomlark::testing
