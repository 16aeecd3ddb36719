#pragma once
// The process environment the web views run in, set before any thread starts.
#include <filesystem>

namespace vorn::webview {

// Whether the program itself has the web views draw their pages without GPU compositing: only where
// the machine has no GPU render node, so compositing would run in software GL (a headless display, a
// virtual machine without a GPU), and the person chose nothing.
bool default_to_drawing_without_compositing(const char* chosen, const std::filesystem::path& dri_dir);

// Sets the process environment for the web views; call before any thread starts.
void prepare_web_environment();

}  // namespace vorn::webview
