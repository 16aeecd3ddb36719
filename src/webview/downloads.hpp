#pragma once
// Downloads that a page starts (a page in a preview tab, say) are saved only where the person
// chooses: each one asks with a save dialog over its window, and a cancelled dialog cancels it.
// Nothing lands in a folder on its own.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace vorn::webview {

class Shell;

// Connects the handler to the web context of the shell's windows.
void watch_downloads(WebKitWebContext* context, Shell& shell);

// The name the save dialog proposes: the last component of the suggested name, without control
// characters, or "download" when nothing is left.
std::string proposed_download_name(std::string_view suggested);

}  // namespace vorn::webview
