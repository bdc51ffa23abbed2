#pragma once
// Timestamps for focus requests that no input event carries.

#include <gtk/gtk.h>

namespace nomlark::platform {

// The current event's time, or else the X server's time, so that the window
// manager takes a request made from a page's message or a bus call as fresh
// rather than as focus stealing; GDK_CURRENT_TIME where there is no X server.
guint32 focus_time(GtkWidget* toplevel);

}  // namespace nomlark::platform
