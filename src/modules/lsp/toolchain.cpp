/*
 * Decides whether a language server's executable is the rustup proxy and, if it is, which
 * RUSTUP_TOOLCHAIN value to add to its environment. pin_rustup_toolchain calls is_rustup_proxy
 * first and only reads the settings file through default_rustup_toolchain when no toolchain is
 * already named.
 */
#include "modules/lsp/toolchain.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/paths.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace vorn::modules::lsp {

namespace stdfs = std::filesystem;

// Symlinks are resolved first; a path that cannot be canonicalized counts as no proxy.
bool is_rustup_proxy(const stdfs::path& exe) {
  std::error_code ec;
  const stdfs::path real = stdfs::canonical(exe, ec);
  if (ec) return false;
  const std::string name = real.filename().string();
  if (name == "rustup" || name == "rustup-init") return true;
  // Installed as hard links beside the manager itself.
  struct stat a, b;
  // The manager is looked for beside `exe` as given, not beside its resolved target; equal device
  // and inode mean the same file.
  const stdfs::path manager = exe.parent_path() / "rustup";
  return ::stat(real.c_str(), &a) == 0 && ::stat(manager.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::optional<std::string> default_rustup_toolchain(const stdfs::path& rustup_home) {
  const auto text = files::read_all(rustup_home / "settings.toml");
  if (!text) return std::nullopt;
  // Only the top-level key: a line `default_toolchain = "name"` before the first table.
  for (std::string_view rest = *text; !rest.empty();) {
    // Example: the line `default_toolchain = "stable"` yields "stable"; the scan stops at the
    // first line starting with '['.
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = text::trim(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.starts_with('[')) break;
    if (!line.starts_with("default_toolchain")) continue;
    std::string_view value = text::trim(line.substr(std::string_view("default_toolchain").size()));
    if (!value.starts_with('=')) continue;
    value = text::trim(value.substr(1));
    // The first line whose key and '=' match decides: a value that is unquoted, empty, or holds a
    // quote or backslash gives none, and no later line is tried.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.empty() || value.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

Result<std::vector<std::pair<std::string, std::string>>> pin_rustup_toolchain(
    const stdfs::path& exe, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::pair<std::string, std::string>> add;
  if (!is_rustup_proxy(exe)) return add;
  const auto named = [&](std::string_view key) {
    return std::ranges::any_of(env, [&](const auto& kv) { return kv.first == key && !kv.second.empty(); });
  };
  // A name already present (non-empty in the request, or set in this program's environment) wins,
  // so nothing is added.
  if (named("RUSTUP_TOOLCHAIN")) return add;
  if (env_set("RUSTUP_TOOLCHAIN")) return add;
  stdfs::path home;
  if (env_set("RUSTUP_HOME"))
    home = *env_var("RUSTUP_HOME");
  else if (auto user = platform::home_dir())
    home = *user / ".rustup";
  const auto toolchain = default_rustup_toolchain(home);
  // Without a toolchain to pin the start fails, rather than letting the proxy pick one from the
  // project.
  if (!toolchain)
    return err("lsp: " + exe.filename().string() +
               " runs through rustup, which has no default toolchain to run it from (rustup default stable)");
  add.emplace_back("RUSTUP_TOOLCHAIN", *toolchain);
  return add;
}

}  // namespace vorn::modules::lsp
