#pragma once
// The menu-event and window-event routes, and the two main-window actions
// they share with the commands.

#include <string>

#include "host/app.h"
#include "platform/shell.h"

namespace nomlark::host {

// Show main: show, then focus; failures are ignored.
void show_main(platform::WindowShell& shell);
// Hide main; failures are ignored.
void hide_main(platform::WindowShell& shell);

void route_menu_event(platform::WindowShell& shell, const std::string& id);

// Returns true when the default action (a close) is cancelled.
bool route_window_event(App& app, const platform::WindowEvent& event);

}  // namespace nomlark::host
