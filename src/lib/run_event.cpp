#include "lib/run_event.hpp"

#include "modules/lsp/lsp.hpp"

namespace vorn::lib {

void on_run_event(ipc::App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  modules::lsp::kill_all_lsp_sessions(app);
}

}  // namespace vorn::lib
