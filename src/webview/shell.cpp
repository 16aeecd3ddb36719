#include "webview/shell.hpp"

#include <gtk/gtk.h>

#include "platform/paths.hpp"
#include "support/log.hpp"

namespace vorn::webview {

int run_application(std::shared_ptr<ipc::App> app, int argc, char** argv) {
  log::init(platform::log_dir() / "Vorn.log");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vorn");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  (void)app;
  return 0;
}

}  // namespace vorn::webview
