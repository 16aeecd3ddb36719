#pragma once
// The fast command path: commands a page posts as script messages with a reply, through the same
// sender checks and routing as the ipc scheme.
#include <webkit2/webkit2.h>

namespace vorn::webview {

class Shell;

// Registers the "vorn" message handler of a window's content manager.
void take_script_calls(WebKitUserContentManager* ucm, Shell* shell);

}  // namespace vorn::webview
