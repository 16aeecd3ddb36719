/*
 * Builds the application's managed state before the shell runs, and maps paths that pages name to
 * host paths. register_states adds the module states in a fixed order. It then adds a workspace
 * registry seeded with the default working directory, the home directory and the launch folder.
 * Last come the launch folder and files, which the launch commands hand out once each.
 */
#include "lib/assembly.hpp"

#include "modules/fs/grep.hpp"
#include "modules/fs/watch.hpp"
#include "modules/history/history.hpp"
#include "modules/lsp/lsp.hpp"
#include "modules/net/net.hpp"
#include "modules/pty/pty.hpp"
#include "modules/secrets/secrets.hpp"
#include "modules/shell/shell.hpp"
#include "modules/workspace/default_dir.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "platform/paths.hpp"

namespace vorn::lib {

using modules::workspace::WorkspaceRegistry;

void register_states(ipc::App& app, LaunchValues launch) {
  auto& states = app.states();
  // Module states, in their fixed order; each module adds its line when it lands.
  // 1: PtyState
  states.manage(std::make_shared<modules::pty::PtyState>());

  // 2: ShellState
  states.manage(std::make_shared<modules::shell::ShellState>());

  // 3: SecretsState
  states.manage(std::make_shared<modules::secrets::SecretsState>());

  // 4: FsWatchState
  states.manage(std::make_shared<modules::fs::FsWatchState>());

  // 5: HistoryState
  states.manage(std::make_shared<modules::history::HistoryState>());

  // 6: LspState
  states.manage(std::make_shared<modules::lsp::LspState>());

  // 7: ContentSearchState
  states.manage(std::make_shared<modules::fs::ContentSearchState>());

  // 8: NetState
  states.manage(std::make_shared<modules::net::NetState>());

  auto registry = std::make_shared<WorkspaceRegistry>();
  // A seed that cannot be canonicalised is dropped without a message.
  (void)registry->authorize_root(modules::workspace::default_working_dir());
  if (auto home = platform::home_dir()) (void)registry->authorize_root(*home);
  // The launch folder enters the registry only when it canonicalises, yet LaunchDir below still
  // carries it either way.
  if (launch.dir) {
    if (auto c = modules::workspace::canonicalize(*launch.dir)) registry->insert_root(*c);
  }
  states.manage(registry);

  // launch.dir is moved out only after the registry has read it, so this order must hold.
  auto dir = std::make_shared<LaunchDir>();
  dir->value = std::move(launch.dir);
  states.manage(dir);
  auto files = std::make_shared<LaunchFiles>();
  files->value = std::move(launch.files);
  states.manage(files);
}

// workspace_arg picks the workspace from the request's arguments, and map_workspace_path resolves
// the page's path inside it.
std::filesystem::path page_host_path(std::string_view path, const ipc::Args& args) {
  return modules::workspace::map_workspace_path(path, modules::workspace::workspace_arg(args));
}

}  // namespace vorn::lib
