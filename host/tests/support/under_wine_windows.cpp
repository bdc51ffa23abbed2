#include "support/under_wine.h"

#include <windows.h>

namespace nomlark::testing {

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr; }

}  // namespace nomlark::testing
