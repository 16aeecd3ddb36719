#pragma once
#include <string_view>

#include "support/ipc.hpp"
#include "webview/run_event.hpp"

namespace vorn::lib {

using webview::RunEvent;

// The application's run-event callback, called on the main thread for every run event.
// Only the final exit acts: hosted language servers are ended there.
void on_run_event(ipc::App& app, RunEvent event);

// A window's page ended with its web process. The main window's page ran the terminals and the
// language servers; nothing can reach them now, and the page that comes back opens its own.
void on_page_lost(ipc::App& app, std::string_view label);

}  // namespace vorn::lib
