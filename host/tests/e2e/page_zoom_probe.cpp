// Pinches and zooms two web views on the display, one as the host's windows
// hold their pages and one left as the engine has it, and prints what each
// page then measures, one JSON object a line:
//   {"view":"locked","scale":1,"innerWidth":400,"zoom":1}
// The pinch is a touchpad's, made of the events GDK gives the view; the zoom
// is the engine's own, as its Ctrl+wheel or Ctrl+plus would set it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/linux/page_zoom_lock.h"

namespace {

void run_for(int ms) {
  const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

void pinch(GtkWidget* view, GdkTouchpadGesturePhase phase, double scale) {
  GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
  event->touchpad_pinch.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->touchpad_pinch.phase = static_cast<gint8>(phase);
  event->touchpad_pinch.n_fingers = 2;
  event->touchpad_pinch.x = 100;
  event->touchpad_pinch.y = 100;
  event->touchpad_pinch.scale = scale;
  event->touchpad_pinch.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

std::string page_measure(WebKitWebView* view) {
  std::string answer;
  webkit_web_view_evaluate_javascript(
      view, "JSON.stringify({scale: visualViewport.scale, innerWidth})", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!value) return;
        char* text = jsc_value_to_string(value);
        *static_cast<std::string*>(data) = text;
        g_free(text);
        g_object_unref(value);
      },
      &answer);
  for (int i = 0; i < 100 && answer.empty(); ++i) run_for(50);
  return answer.empty() ? R"({"error":"the page did not answer"})" : answer;
}

void probe(const char* name, bool locked) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
  GtkWidget* view = webkit_web_view_new();
  if (locked) nomlark::platform::lock_page_zoom(WEBKIT_WEB_VIEW(view));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<body style='height:3000px'>pinch</body>", "http://localhost/");
  while (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view))) run_for(50);
  run_for(500);

  pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0);
  for (double scale = 1.2; scale < 2.5; scale += 0.2) {
    pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, scale);
    run_for(50);
  }
  pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_END, 2.4);
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 2.0);
  run_for(500);

  std::string measured = page_measure(WEBKIT_WEB_VIEW(view));
  measured.pop_back();  // the closing brace
  std::printf("{\"view\":\"%s\",%s,\"zoom\":%g}\n", name, measured.c_str() + 1,
              webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)));
  std::fflush(stdout);
  gtk_widget_destroy(window);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  probe("engine", false);
  probe("locked", true);
  return 0;
}
