#pragma once
// The tray tooltip's text as the notification area takes it.

#include <string>
#include <string_view>

namespace nomlark::platform {

// The notification area holds at most 127 UTF-16 units of tooltip (plus the
// terminating zero).
inline constexpr std::size_t kTrayTooltipUnits = 127;

// The UTF-8 text in UTF-16, cut to kTrayTooltipUnits without splitting a
// surrogate pair; invalid UTF-8 becomes U+FFFD.
std::wstring tray_tooltip_text(std::string_view utf8);

}  // namespace nomlark::platform
