#pragma once
// What pages may use beyond themselves: desktop notifications, the microphone of the main window
// for voice input, nothing else.
#include <webkit2/webkit2.h>

namespace vorn::webview {

class Shell;

// Answers the view's permission requests and shows its pages' notifications.
void answer_permissions(WebKitWebView* view, Shell* shell);

}  // namespace vorn::webview
