#pragma once
// The process environment the web views run in, set before any thread starts.
#include <filesystem>

namespace vorn::webview {

// Whether the program itself has the web views draw their pages without GPU compositing: only where
// the machine has no GPU render node, so compositing would run in software GL (a headless display, a
// virtual machine without a GPU), and the person chose nothing.
bool default_to_drawing_without_compositing(const char* chosen, const std::filesystem::path& dri_dir);

// Whether the web views draw without compositing, by the value of WebKit's switch for it.
bool views_draw_without_compositing(const char* setting);

// Sets the process environment for the web views; call before any thread starts.
void prepare_web_environment();

// Takes back what only the opening of the display needed; call once GTK is initialised.
void display_opened();

}  // namespace vorn::webview
