#pragma once
// The per-user Run entry of the Windows host, and the record Task Manager's
// Startup apps keeps beside it (StartupApproved): the rules, without the
// registry.

#include <cstdint>
#include <span>
#include <string>

namespace nomlark::autostart {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The Run entry's command: the executable, quoted, and the sign-in argument.
std::wstring run_command(const std::wstring& exe);

// Whether a StartupApproved value lets the entry start: Task Manager writes
// 12 bytes whose first has its lowest bit set while the entry is switched
// off (0x03, or 0x07 for some entries) and clear while it is on (0x02, 0x06).
// An empty value, or none, leaves the entry on.
bool startup_approved(std::span<const std::uint8_t> value);

}  // namespace nomlark::autostart
