// Pinches and zooms two web views on the display showing the page at the URL
// it is given: one in a window of the host's shell, one left as the engine has
// it. Prints what each page then measures, one JSON object a line:
//   {"view":"host","scale":1,"innerWidth":400,"zoom":1}
// The pinch is a touchpad's, made of the events GDK gives the view; the zoom
// is the engine's own, as its Ctrl+wheel or Ctrl+plus would set it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/linux/gtk_shell.h"

namespace {

// Pumps the default main context without blocking until the time is up, so queued events and
// callbacks run meanwhile.
void run_for(int ms) {
  const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

// Builds one two-finger touchpad pinch at (100, 100) in the view's window and hands it to GTK as
// if it came from the default seat's pointer.
void pinch(GtkWidget* view, GdkTouchpadGesturePhase phase, double scale) {
  GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
  // The event keeps its own reference to the window, which gdk_event_free drops.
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

// Evaluates the script asynchronously. Its callback writes the JSON text into `answer`, and the
// loop pumps events for up to 100 × 50 ms = 5 s until that happens.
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
  // The fallback is still a JSON object, so probe can splice it the same way as a real answer.
  return answer.empty() ? R"({"error":"the page did not answer"})" : answer;
}

// Searches the widget tree depth-first and returns the first web view found.
WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it && !found; it = it->next) found = find_view(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

// Waits until the page has loaded and the view is mapped, then lets it settle for 500 ms before
// pinching.
void probe(const char* name, WebKitWebView* view) {
  while (webkit_web_view_is_loading(view) || !gtk_widget_get_mapped(GTK_WIDGET(view))) run_for(50);
  run_for(500);

  pinch(GTK_WIDGET(view), GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0);
  // Sends updates at 1.2, 1.4 and so on up to about 2.4. The next step, about 2.6, fails the
  // check.
  for (double scale = 1.2; scale < 2.5; scale += 0.2) {
    pinch(GTK_WIDGET(view), GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, scale);
    run_for(50);
  }
  pinch(GTK_WIDGET(view), GDK_TOUCHPAD_GESTURE_PHASE_END, 2.4);
  // Sets the engine's zoom after the pinch, so the output shows the page scale and the zoom
  // together.
  webkit_web_view_set_zoom_level(view, 2.0);
  run_for(500);

  std::string measured = page_measure(view);
  // Together with the + 1 below, this strips the outer braces. For example,
  // {"scale":1,"innerWidth":400} is spliced into the printed line as "scale":1,"innerWidth":400.
  measured.pop_back();  // the closing brace
  std::printf("{\"view\":\"%s\",%s,\"zoom\":%g}\n", name, measured.c_str() + 1, webkit_web_view_get_zoom_level(view));
  std::fflush(stdout);
}

}  // namespace

// Exits with 2 on wrong usage, and with 1 when the shell's window cannot be made or holds no web
// view.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: page_zoom_probe <url> <data folder>\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::filesystem::path data = argv[2];
  nomlark::platform::GtkShell shell({.product_name = "Probe",
                                     .version = "0",
                                     .identifier = "page-zoom-probe",
                                     .data_dir = data / "data",
                                     .cache_dir = data / "cache"});
  if (!shell.create_window({.label = "probe", .url = url, .title = "Probe", .width = 400, .height = 400})) return 1;
  GtkWidget* host_window = nullptr;
  // The host's window is the toplevel that contains a web view. If several do, the last one found
  // wins.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    if (find_view(GTK_WIDGET(it->data))) host_window = GTK_WIDGET(it->data);
  }
  g_list_free(toplevels);
  if (!host_window) return 1;
  probe("host", find_view(host_window));

  // A plain 400 × 400 window with a default web view and none of the shell's setup, as a baseline
  // for the engine's own behaviour.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  probe("engine", WEBKIT_WEB_VIEW(view));
  return 0;
}
