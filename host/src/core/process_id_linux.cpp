#include <unistd.h>

#include "core/process_id.h"

namespace nomlark {

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace nomlark
