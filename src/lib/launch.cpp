/*
 * Turns the command-line arguments into a launch folder and launch files, and hands each to the
 * page once through two inline commands. scan_launch_args walks the targets that
 * next_launch_target yields. The first folder, or else the first file's parent, becomes the
 * folder, and every file is kept in argument order.
 */
#include "lib/launch.hpp"

#include <sys/stat.h>

#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace vorn::lib {

using modules::workspace::canonicalize;
using modules::workspace::display_path;

// Arguments starting with '-' are skipped as options, and so are paths that fail to canonicalise
// or stat, so a missing file never becomes a target.
std::optional<LaunchTarget> next_launch_target(const std::vector<std::string>& args, size_t& pos) {
  while (pos < args.size()) {
    const std::string& a = args[pos++];
    if (!a.empty() && a.front() == '-') continue;
    auto c = canonicalize(a);
    if (!c) continue;
    struct stat st;
    if (::stat(c->c_str(), &st) != 0) continue;
    return LaunchTarget{S_ISDIR(st.st_mode) ? LaunchTarget::Kind::Directory : LaunchTarget::Kind::File, std::move(*c)};
  }
  return std::nullopt;
}

LaunchValues scan_launch_args(const std::vector<std::string>& args) {
  LaunchValues v;
  size_t pos = 1;
  while (auto t = next_launch_target(args, pos)) {
    if (t->kind == LaunchTarget::Kind::Directory) {
      if (!v.dir) v.dir = display_path(t->canonical);
      continue;
    }
    // Example: with {prog, /a/x.txt, /b}, the file comes first and sets dir to /a, and the folder
    // /b that follows is then ignored.
    if (!v.dir && t->canonical.has_parent_path() && t->canonical.parent_path() != t->canonical)
      v.dir = display_path(t->canonical.parent_path());
    v.files.push_back(display_path(t->canonical));
  }
  return v;
}

namespace {

ipc::Reply get_launch_dir(ipc::Request& req) {
  auto& s = ipc::Args(req).state<LaunchDir>("state");
  std::optional<std::string> v;
  {
    std::lock_guard lock(s.m);
    // The exchange leaves nullopt behind, so only the first caller gets the folder and later calls
    // answer null.
    v = std::exchange(s.value, std::nullopt);
  }
  if (!v) return ipc::JsonText(nullptr);
  return ipc::JsonText(ipc::json(*v));
}

ipc::Reply get_launch_files(ipc::Request& req) {
  auto& s = ipc::Args(req).state<LaunchFiles>("state");
  std::vector<std::string> v;
  {
    std::lock_guard lock(s.m);
    // Likewise, a second call answers an empty list.
    v = std::exchange(s.value, {});
  }
  return ipc::JsonText(ipc::json(v));
}

constexpr ipc::Command kLaunchCommands[] = {
    {"get_launch_dir", ipc::Mode::Inline, get_launch_dir},
    {"get_launch_files", ipc::Mode::Inline, get_launch_files},
};

}  // namespace

std::span<const ipc::Command> launch_commands() { return kLaunchCommands; }

}  // namespace vorn::lib
