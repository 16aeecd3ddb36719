#pragma once
#include <memory>
#include <vector>

#include "webview/plugin.hpp"

namespace vorn::lib {

// The application's run function: the notification mode, or the whole desktop application.
// Ends the process itself in every case.
[[noreturn]] void run(int argc, char** argv);

// The shell's plugins in their registration order, with the program's settings.
std::vector<std::unique_ptr<webview::Plugin>> shell_plugins();

}  // namespace vorn::lib
