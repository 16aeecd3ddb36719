#pragma once
#include "support/ipc.hpp"

namespace vorn::lib {

enum class RunEvent { Ready, ExitRequested, Exit, WindowEvent, WebviewEvent, Resumed, MainEventsCleared, MenuEvent };

// The application's run-event callback, called on the main thread for every run event.
// Only the final exit acts: hosted language servers are ended there.
void on_run_event(ipc::App& app, RunEvent event);

}  // namespace vorn::lib
