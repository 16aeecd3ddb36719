#pragma once
// Driving the program with WebKitWebDriver: the session learns the program's name and version and
// drives the main window.
#include <webkit2/webkit2.h>

namespace vorn::webview {

class Shell;

void allow_automation(WebKitWebContext* context, Shell* shell);

}  // namespace vorn::webview
