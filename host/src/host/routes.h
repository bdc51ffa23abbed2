#pragma once
// The menu-event and window-event routes, and the two main-window actions
// they share with the commands.

#include <string>

#include "host/app.h"
#include "platform/shell.h"
#include "platform/single_instance.h"

namespace nomlark::host {

// Show main: show, then focus; failures are ignored.
void show_main(platform::WindowShell& shell);
// Puts main away: hidden into the tray while the desktop shows one, otherwise
// minimized, so that a desktop without a tray never strands the user; failures
// are ignored.
void put_away_main(platform::WindowShell& shell);

void route_menu_event(platform::WindowShell& shell, const std::string& id);

// A later launch's request: Show main, a minimized main included, for
// "show"; the Quit item's action for "quit".
void route_instance_request(platform::WindowShell& shell, platform::InstanceRequest request);

// Returns true when the default action (a close) is cancelled. The main
// window is fitted to the work area once it has been placed; a page that
// tried to leave the app's origin for an https link has it opened in the
// browser; an activated notification brings the main window back.
bool route_window_event(App& app, const platform::WindowEvent& event);

}  // namespace nomlark::host
