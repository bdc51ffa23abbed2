#include <windows.h>

#include "core/process_id.h"

namespace nomlark {

unsigned long process_id() { return GetCurrentProcessId(); }

}  // namespace nomlark
