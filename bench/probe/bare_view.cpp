// A bare WebKitGTK window showing a small page, as the peer of the program's start: one GTK window
// with one web view, on the same way of drawing the program chooses, loading a page with one
// coloured block (which screen_probe finds on the screen).
//   bare_view <title>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webview/web_environment.hpp"

int main(int argc, char** argv) {
  vorn::webview::prepare_web_environment();
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), argc > 1 ? argv[1] : "bare view");
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style='margin:0;background:#1e1e1e'>"
                            "<div style='margin:8px;width:240px;height:24px;background:rgb(255,0,170)'></div>"
                            "<p style='color:#ddd;font:14px sans-serif'>a small page</p></body></html>",
                            "about:blank");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
