#include "platform/linux/x11_time.h"

// Xlib's macros (Status, None, ...) stay inside this file.
#include <gdk/gdkx.h>

namespace nomlark::platform {

guint32 focus_time(GtkWidget* toplevel) {
  if (const guint32 now = gtk_get_current_event_time(); now != GDK_CURRENT_TIME) return now;
  GdkWindow* window = gtk_widget_get_window(toplevel);
  // Asks the server with a property change on the window, which every
  // toplevel of ours listens for.
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

}  // namespace nomlark::platform
