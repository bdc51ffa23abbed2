#pragma once
// UTF-8 <-> UTF-16 for the wide-character Win32 calls.

#include <string>
#include <string_view>

namespace nomlark::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace nomlark::platform
