/*
 * Chooses the process's default working directory. The start-up choice is made once: the launch
 * folder if it is a directory, else the current directory if it passes the usability checks. That
 * choice is published through an atomic flag. default_working_dir prefers the cached choice and
 * then falls back to the current directory, the home folder and finally "/".
 */
#include "modules/workspace/default_dir.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "modules/workspace/registry.hpp"
#include "platform/paths.hpp"
#include "support/text.hpp"

namespace vorn::modules::workspace {
namespace {

std::once_flag g_startup_once;
std::optional<std::filesystem::path> g_startup_dir;
// Stored with release after g_startup_dir is written and loaded with acquire, so a reader that
// sees true also sees the stored directory. Before init_startup_dir runs, cached_launch_dir
// answers none.
std::atomic<bool> g_startup_set{false};

std::optional<std::filesystem::path> current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

void init_startup_dir(const std::optional<std::string>& launch_dir) {
  // Concurrent and later calls have no effect. The launch folder is only required to be a
  // directory, without the usability checks. If neither candidate qualifies, the flag is still set
  // with no directory, so default_working_dir re-examines the current directory on each call.
  std::call_once(g_startup_once, [&] {
    if (launch_dir && is_dir(*launch_dir)) {
      g_startup_dir = std::filesystem::path(*launch_dir);
    } else if (auto cwd = current_dir(); cwd && is_usable_default_dir(*cwd)) {
      g_startup_dir = *cwd;
    }
    g_startup_set.store(true, std::memory_order_release);
  });
}

std::optional<std::filesystem::path> cached_launch_dir() {
  if (!g_startup_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_startup_dir;
}

// Rejects a filesystem root such as "/" (no relative part but a root directory), the folder of the
// running executable (compared in canonical form) and anything inside a ".app/Contents/" bundle.
bool is_usable_default_dir(const std::filesystem::path& candidate) {
  if (!is_dir(candidate)) return false;
  if (std::filesystem::path(candidate).relative_path().empty() && candidate.has_root_directory()) return false;
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    auto a = canonicalize(candidate);
    auto b = canonicalize(exe->parent_path());
    if (a && b && *a == *b) return false;
  }
  if (text::utf8_lossy(candidate.native()).find(".app/Contents/") != std::string::npos) return false;
  return true;
}

std::filesystem::path default_working_dir() {
  if (auto s = cached_launch_dir()) return *s;
  if (auto cwd = current_dir(); cwd && is_usable_default_dir(*cwd)) return *cwd;
  if (auto home = platform::home_dir()) return *home;
  return "/";
}

}  // namespace vorn::modules::workspace
