#pragma once
// Bringing a window of the host to the front on the user's request.

#include <windows.h>

namespace nomlark::platform {

// Puts `hwnd` in front with the keyboard. Windows gives the foreground only
// to the program the user last worked in, and "Show main" comes from the
// tray, from a widget (a web view's process took that click) or from a page:
// the host joins the input of the window in front for the moment it takes it.
void bring_to_front(HWND hwnd);

}  // namespace nomlark::platform
