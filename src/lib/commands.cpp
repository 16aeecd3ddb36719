/*
 * Gathers the command spans of the launch values, the settings window and each module into one
 * list for the dispatcher's table.
 */
#include "lib/commands.hpp"

#include "lib/launch.hpp"
#include "lib/settings_window.hpp"

#include "modules/workspace/workspace.hpp"

#include "modules/pty/pty.hpp"
// pty

// shell
#include "modules/shell/shell.hpp"

// history
#include "modules/history/history.hpp"

#include "modules/agent/agent.hpp"
// agent

// fs
#include "modules/fs/search.hpp"
#include "modules/fs/fs.hpp"

#include "modules/git/git.hpp"

// lsp
#include "modules/lsp/lsp.hpp"

// net
#include "modules/net/net.hpp"

// secrets
#include "modules/secrets/secrets.hpp"

// webview

namespace vorn::lib {

// The order here does not decide lookup, because the dispatcher sorts every command by name. A
// name that appears in two spans stops the program when that table is first built.
std::vector<std::span<const ipc::Command>> module_commands() {
  return {
      launch_commands(),
      settings_window_commands(),

      modules::workspace::commands(),

      // pty
      modules::pty::commands(),

      // shell
      modules::shell::commands(),

      // history
      modules::history::commands(),

      // agent
      modules::agent::commands(),

      // fs
      modules::fs::search_commands(),
      modules::fs::commands(),

      modules::git::commands(),

      // lsp
      modules::lsp::commands(),

      // net
      modules::net::commands(),

      // secrets
      modules::secrets::commands(),

      // webview
  };
}

}  // namespace vorn::lib
