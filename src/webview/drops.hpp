#pragma once
// Files dragged onto a window: the page learns of the drag and gets the dropped paths as events;
// it never sees the raw drop.
#include <webkit2/webkit2.h>

namespace vorn::webview {

class Shell;

void accept_file_drops(WebKitWebView* view, Shell* shell);

}  // namespace vorn::webview
