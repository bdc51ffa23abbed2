/* The reference for the host's start-up and memory: the least a GTK program
 * can do to show a page, one window with one WebKitWebView loading a URL.
 * Prints "loaded <ms>" when the page's load event has fired (the milliseconds
 * since the program's own start), then keeps the page open until killed.
 *
 * usage: bare-webview <url> */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gint64 started;

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("loaded %" G_GINT64_FORMAT "\n", (g_get_monotonic_time() - started) / 1000);
  fflush(stdout);
}

int main(int argc, char **argv) {
  started = g_get_monotonic_time();
  if (argc != 2) {
    fprintf(stderr, "usage: %s <url>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 440, 840);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
