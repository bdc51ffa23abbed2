#pragma once
// UTF-8 text to and from the UTF-16 text of Win32 and COM calls (defined in
// the Windows build only).

#include <string>
#include <string_view>

namespace nomlark {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace nomlark
