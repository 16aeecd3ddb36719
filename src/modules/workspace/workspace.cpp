/*
 * Exposes the workspace and WSL queries as IPC commands. Each handler reads its arguments from the
 * request, calls the registry or the WSL helpers, and turns a failed Result into an error reply or
 * a success into a JSON text. The two workspace handlers both go through authorize_root of the
 * registry kept in the request's state under "registry". commands() hands out the fixed table that
 * pairs each command name with its dispatch mode and handler.
 */
#include "modules/workspace/workspace.hpp"

#include "modules/workspace/default_dir.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "modules/workspace/wsl.hpp"

namespace vorn::modules::workspace {
namespace {

using ipc::json;
using ipc::JsonText;
using ipc::Reply;

// The requested text is first mapped for the chosen workspace environment and only then
// authorised; the reply is the display form of the path the registry returns, not the text that
// was sent.
Reply workspace_authorize(ipc::Request& req) {
  ipc::Args a(req);
  const std::string path = a.os_str("path");
  const WorkspaceEnv env = workspace_arg(a);
  auto& registry = a.state<WorkspaceRegistry>("registry");
  auto c = registry.authorize_root(map_workspace_path(path, env));
  if (!c) return std::move(c).take_error();
  return JsonText(json(display_path(*c)));
}

// Works like workspace_authorize, with the default working folder in place of a requested path and
// no environment mapping.
Reply workspace_current_dir(ipc::Request& req) {
  auto& registry = ipc::Args(req).state<WorkspaceRegistry>("registry");
  auto c = registry.authorize_root(default_working_dir());
  if (!c) return std::move(c).take_error();
  return JsonText(json(display_path(*c)));
}

// Each distribution becomes an object with the keys name, default and running in that order; an
// empty list gives [].
ipc::ordered_json distros_json(const std::vector<WslDistro>& list) {
  ipc::ordered_json out = ipc::ordered_json::array();
  for (const auto& d : list) out.push_back({{"name", d.name}, {"default", d.is_default}, {"running", d.running}});
  return out;
}

Reply wsl_list_distros(ipc::Request&) {
  auto list = list_wsl_distros();
  if (!list) return std::move(list).take_error();
  return JsonText(distros_json(*list));
}

Reply wsl_default_distro(ipc::Request&) {
  auto d = default_wsl_distro();
  if (!d) return std::move(d).take_error();
  // Having no distribution at all is answered with JSON null rather than an error.
  if (!*d) return JsonText(nullptr);
  return JsonText(json(**d));
}

Reply wsl_home(ipc::Request& req) {
  const std::string distro = ipc::Args(req).str("distro");
  auto home = wsl_home_dir(distro);
  if (!home) return std::move(home).take_error();
  return JsonText(json(*home));
}

constexpr ipc::Command kCommands[] = {
    {"workspace_authorize", ipc::Mode::Async, workspace_authorize},
    {"workspace_current_dir", ipc::Mode::Async, workspace_current_dir},
    {"wsl_list_distros", ipc::Mode::Blocking, wsl_list_distros},
    {"wsl_default_distro", ipc::Mode::Blocking, wsl_default_distro},
    {"wsl_home", ipc::Mode::Sync, wsl_home},
};

}  // namespace

std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::workspace
