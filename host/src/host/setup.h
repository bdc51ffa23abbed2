#pragma once
// The setup step: runs once when the event loop is ready and brings up the
// OTA state, the app server, the widgets' state, the main window and the tray.

#include <string>

#include "host/app.h"

namespace nomlark::host {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15";

// Hidden when `at_sign_in`: signing in does not pop the window up.
platform::WindowOptions main_window_options(uint16_t port, bool at_sign_in = false);

// Fits the window's height into its monitor's work area and moves it up so
// its bottom edge is inside; never wider, narrower or sideways.
void fit_to_work_area(platform::WindowShell& shell, const std::string& label);

Status setup(App& app);

}  // namespace nomlark::host
