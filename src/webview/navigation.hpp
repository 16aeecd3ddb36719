#pragma once
// Where the pages may go: the top document stays on the program's own page, links that leave the
// program's origin go to the system's opener, and pages open no windows.
#include <webkit2/webkit2.h>

#include <string_view>

namespace vorn::webview {

class Shell;

// True for the program's own origin and the pages under it.
bool is_own_uri(std::string_view uri);

// Holds the view's navigation to that policy and tracks the document it shows.
void keep_navigation(WebKitWebView* view, Shell* shell);

}  // namespace vorn::webview
