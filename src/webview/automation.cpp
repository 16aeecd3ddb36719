/*
 * Lets WebKitWebDriver sessions drive the program. allow_automation turns automation on for a web
 * context. Each session that starts is told the package's product name and semantic version. When
 * a session asks for a web view, it gets the main window's view.
 */
#include "webview/automation.hpp"

#include "support/log.hpp"
#include "webview/shell.hpp"

namespace vorn::webview {
namespace {

// A session drives the main window, shown for it.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  Window* w = Shell::from(data).find("main");
  // With no window named "main", the session gets no view.
  if (!w) return nullptr;
  gtk_widget_show(GTK_WIDGET(w->gtk));
  return w->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  Shell& shell = Shell::from(data);
  const auto& product = shell.context().package();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, product.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(product.semver.major),
                                      static_cast<guint64>(product.semver.minor),
                                      static_cast<guint64>(product.semver.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The shell's address is the handler's data, so the shell must outlive the session.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &shell);
  log::info(kShellLog, "automation session started");
}

}  // namespace

void allow_automation(WebKitWebContext* context, Shell* shell) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);
}

}  // namespace vorn::webview
