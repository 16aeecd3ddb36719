// What a web view does with input before its page sees it: the key that the input method would take
// from the page, and the view's own context menu, which the page's document never gets.
#pragma once

#include <webkit2/webkit2.h>

namespace vorn::webview {

// Connects the handlers to a view of the program.
void attach_view_input(WebKitWebView* view);

}  // namespace vorn::webview
