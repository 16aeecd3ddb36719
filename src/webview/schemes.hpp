#pragma once
// The program's two URI schemes: "vorn" serves its pages (and granted media) from the embedded
// table, "ipc" takes the commands pages post, after the sender checks.
#include <webkit2/webkit2.h>

namespace vorn::webview {

class Shell;

// Registers both schemes on the context, "vorn" as secure, both as CORS-enabled.
void serve_schemes(WebKitWebContext* context, Shell* shell);

}  // namespace vorn::webview
