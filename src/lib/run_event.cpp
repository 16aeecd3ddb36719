/*
 * Ends terminals and language servers when the program exits or the main page is lost.
 */
#include "lib/run_event.hpp"

#include "modules/lsp/lsp.hpp"
#include "modules/pty/pty.hpp"
#include "support/log.hpp"

namespace vorn::lib {

void on_run_event(ipc::App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  modules::lsp::kill_all_lsp_sessions(app);
}

void on_page_lost(ipc::App& app, std::string_view label) {
  // Only the "main" window owns them. A missing PtyState counts as zero closed terminals.
  if (label != "main") return;
  auto terminals = app.state<modules::pty::PtyState>();
  const size_t closed = terminals ? terminals->close_all() : 0;
  modules::lsp::kill_all_lsp_sessions(app);
  log::info("vorn_lib::run_event", "the main window's page ended: {} terminal(s) closed", closed);
}

}  // namespace vorn::lib
