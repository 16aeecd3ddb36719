#include "lib/run_event.hpp"

namespace vorn::lib {

void on_run_event(ipc::App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  (void)app;
}

}  // namespace vorn::lib
