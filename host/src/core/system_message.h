#pragma once
// The system's own text for a Windows error code (defined in the Windows
// build only).

#include <string>
#include <string_view>

namespace nomlark {

// The text as UTF-8, without the period and line break Windows ends it with;
// `fallback` when the system has none. `module` names a DLL whose own message
// table is searched as well (WinHTTP keeps its codes in winhttp.dll).
std::string system_message(unsigned long code, std::string_view fallback = "unknown error",
                           const wchar_t* module = nullptr);

}  // namespace nomlark
