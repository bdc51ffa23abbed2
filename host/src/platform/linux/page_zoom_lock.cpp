#include "platform/linux/page_zoom_lock.h"

namespace nomlark::platform {

void lock_page_zoom(WebKitWebView* view) {
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     if (webkit_web_view_get_zoom_level(v) != 1.0) webkit_web_view_set_zoom_level(v, 1.0);
                   }),
                   nullptr);
  // Ahead of the view's own handling, which would start the pinch.
  g_signal_connect(view, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer) -> gboolean {
                     return gdk_event_get_event_type(event) == GDK_TOUCHPAD_PINCH;
                   }),
                   nullptr);
}

}  // namespace nomlark::platform
