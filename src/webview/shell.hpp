#pragma once
#include <memory>

#include "support/ipc.hpp"

namespace vorn::webview {

// Builds the windows and runs the window event loop on this thread until the application exits.
int run_application(std::shared_ptr<ipc::App> app, int argc, char** argv);

}  // namespace vorn::webview
