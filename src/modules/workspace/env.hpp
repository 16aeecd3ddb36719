#pragma once
// Workspace environments (the local machine or a WSL distribution), the mapping of requested
// paths onto host paths, and the display form of host paths for the front end.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/ipc.hpp"

namespace vorn::modules::workspace {

struct WorkspaceEnv {
  enum class Kind { Local, Wsl };
  Kind kind = Kind::Local;
  std::string distro;  // Wsl only

  static WorkspaceEnv local() { return {}; }
  static WorkspaceEnv wsl(std::string name) { return {Kind::Wsl, std::move(name)}; }
  bool is_wsl() const { return kind == Kind::Wsl; }
  bool operator==(const WorkspaceEnv&) const = default;
};

// The optional `workspace` argument: absent or null is none (the caller treats it as local).
std::optional<WorkspaceEnv> decode_workspace_arg(const ipc::Args& args, std::string_view key = "workspace");
// The same, collapsed to local.
WorkspaceEnv workspace_arg(const ipc::Args& args, std::string_view key = "workspace");

// Maps a requested path onto a host path. Never fails; a path that leads nowhere fails in its user.
// Local paths are used as they are, except the Windows network forms of a distribution's share
// (\\wsl.localhost\<d>\..., \\wsl$\<d>\...), which reach that share's folder as they do on Windows.
std::filesystem::path map_workspace_path(std::string_view requested, const WorkspaceEnv& env);
inline std::filesystem::path map_workspace_path(std::string_view requested, const std::optional<WorkspaceEnv>& env) {
  return map_workspace_path(requested, env.value_or(WorkspaceEnv{}));
}
// The host path of a Linux path inside a distribution. An unsafe name answers a path that never exists.
std::filesystem::path wsl_unc_path(std::string_view distro, std::string_view linux_path);

// The text of a host path for the front end: share folders in their network form
// "//wsl.localhost/<distro>/...", Windows-form texts with "/" separators, native paths unchanged.
std::string display_path(const std::filesystem::path& host);
// Display rules for a Windows-form text: "\\?\UNC\" becomes "\\", "\\?\" is dropped, every "\" becomes "/".
// Texts that are not in a Windows form are left as they are (on Linux "\" is a file-name character).
std::string display_path_str(std::string_view text);
// Every "\" turned into "/" (requested WSL paths are Linux paths written either way).
std::string forward_slashes(std::string_view text);

}  // namespace vorn::modules::workspace
