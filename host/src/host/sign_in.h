#pragma once
// Starting at sign-in: the application menu's check item, and the quiet
// start of a host that its autostart entry started.

#include <chrono>
#include <optional>
#include <string>

#include "host/app.h"

namespace nomlark::host {

// The check item's mark: what the system says now; none (the mark stays as
// it was) when it cannot be read.
std::optional<bool> start_at_sign_in_mark(autostart::Autostart& autostart);

// The check item's action: the opposite of what the system says now.
void toggle_start_at_sign_in(autostart::Autostart& autostart);

// How long a host started at sign-in gives the desktop's panel to show the
// tray before it decides where its hidden main window goes.
inline constexpr std::chrono::seconds kTrayWait{3};

// A host started at sign-in keeps its main window hidden in the tray; on a
// desktop that shows no tray the window is minimized instead, so that the
// user still finds it. Main thread.
void settle_sign_in_window(platform::WindowShell& shell);

}  // namespace nomlark::host
