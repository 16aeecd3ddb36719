#include "webview/permissions.hpp"

#include "support/log.hpp"
#include "webview/navigation.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview {
namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  // Desktop notifications are allowed. The microphone (voice input) only for the main window while
  // it shows our own page: WebKit names no requesting frame, and other origins' frames are kept
  // from the microphone by the default permissions policy. Everything else is denied.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const Window* w = Shell::from(data).find(view);
    const char* uri = webkit_web_view_get_uri(view);
    const bool ours = w && w->label == "main" && uri && is_own_uri(uri);
    if (ours && webkit_user_media_permission_is_for_audio_device(media) && !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    log::warn(kShellLog, "media capture refused: {}", uri ? uri : "");
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

// A page's own notifications go to the desktop's service straight away, the same way the plugin's do
// (left to itself the web view can drop the first one while it is still connecting).
gboolean on_show_notification(WebKitWebView*, WebKitNotification* n, gpointer data) {
  const char* title = webkit_notification_get_title(n);
  const char* body = webkit_notification_get_body(n);
  plugins::show_page_notification(Shell::from(data).context().package().product_name, title ? title : "", body ? body : "");
  return TRUE;
}

}  // namespace

void answer_permissions(WebKitWebView* view, Shell* shell) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), shell);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), shell);
}

}  // namespace vorn::webview
