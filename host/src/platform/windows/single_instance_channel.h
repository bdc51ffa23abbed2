#pragma once
// How a later launch and the installer reach the running host on Windows.
// The installer (host/installer/nomlark.nsi) uses the same class name and
// message numbers: change them together.

#include <windows.h>

#include <string>

namespace nomlark::platform {

// The host's message-only window: class "<identifier>.host", named with the
// user's SID, so that each user's host is found by that user's launches.
inline std::wstring host_window_class(const std::wstring& identifier) { return identifier + L".host"; }

// Sent to that window; the answer is 1 once the host took the request.
inline constexpr UINT kShowMessage = WM_APP + 1;
inline constexpr UINT kQuitMessage = WM_APP + 2;

}  // namespace nomlark::platform
