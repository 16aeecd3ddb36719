/*
 * Keeps the authorised workspace roots and checks requested directories against them. Roots and
 * checked paths are both canonicalised with realpath, so links and ".." are resolved before the
 * containment test compares components. A short-lived cache of canonical forms, keyed by mapped
 * host path, serves canonicalize_dir_cached. The cache and the roots have separate mutexes, so a
 * cache lookup never waits on an authorisation check.
 */
#include "modules/workspace/registry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace vorn::modules::workspace {

// An empty path is refused with the ENOENT text before realpath sees it. realpath allocates the
// result, which is copied and then freed.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& p) {
  if (p.empty()) return err(os_error_text(ENOENT));
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return err(last_os_error_text());
  std::filesystem::path out(r);
  std::free(r);
  return out;
}

// Compares whole components, so "/home/ab" is not under "/home/a". Root "/w/" iterates as "/",
// "w", "" and the empty last part is skipped, so "/w/x" still matches. A path shorter than the
// root fails.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto pi = path.begin(), ri = root.begin();
  for (; ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == path.end() || *pi != *ri) return false;
  }
  return true;
}

// stat follows symbolic links, so a link to a directory counts as a directory.
bool is_dir(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

WorkspaceRegistry::WorkspaceRegistry(Clock clock) : clock_(std::move(clock)) {}

void WorkspaceRegistry::insert_root(const std::filesystem::path& canonical) {
  std::lock_guard lock(roots_m_);
  roots_.insert(canonical);
}

// A path that cannot be canonicalised returns its error and leaves the roots unchanged.
Result<std::filesystem::path> WorkspaceRegistry::authorize_root(const std::filesystem::path& host) {
  auto c = canonicalize(host);
  if (!c) return c;
  insert_root(*c);
  return c;
}

bool WorkspaceRegistry::is_path_authorized(const std::filesystem::path& canonical) const {
  std::lock_guard lock(roots_m_);
  for (const auto& r : roots_)
    if (path_starts_with(canonical, r)) return true;
  return false;
}

std::vector<std::filesystem::path> WorkspaceRegistry::roots() const {
  std::lock_guard lock(roots_m_);
  return {roots_.begin(), roots_.end()};
}

// A non-directory is reported with the requested text. A cache entry is reused only while it is
// under one second old. When the cache is full, stale entries are dropped first, and everything is
// dropped if it is still full. The cache lock is not held during realpath, so two callers may both
// canonicalise one path, and the later store wins. A WSL display keeps the request's own text with
// "/" separators.
std::variant<ResolvedDir, CanonicalDirError> WorkspaceRegistry::canonicalize_dir_cached(std::string_view requested,
                                                                                        const WorkspaceEnv& env) {
  const std::filesystem::path mapped = map_workspace_path(requested, env);
  if (!is_dir(mapped)) return CanonicalDirError{CanonicalDirError::Kind::NotADirectory, std::string(requested)};

  std::optional<std::filesystem::path> canonical;
  {
    std::lock_guard lock(cache_m_);
    auto it = cache_.find(mapped);
    if (it != cache_.end() && clock_() - it->second.stored < std::chrono::seconds(1)) canonical = it->second.canonical;
  }
  if (!canonical) {
    auto c = canonicalize(mapped);
    if (!c) return CanonicalDirError{CanonicalDirError::Kind::Io, c.error()};
    const auto now = clock_();
    std::lock_guard lock(cache_m_);
    if (cache_.size() >= kCacheLimit) {
      std::erase_if(cache_, [&](const auto& kv) { return now - kv.second.stored >= std::chrono::seconds(1); });
      if (cache_.size() >= kCacheLimit) cache_.clear();
    }
    cache_[mapped] = Entry{*c, now};
    canonical = std::move(*c);
  }

  ResolvedDir out;
  out.canonical = std::move(*canonical);
  if (env.is_wsl()) {
    out.display = forward_slashes(requested);
    out.distro = env.distro;
  } else {
    out.display = display_path(out.canonical);
  }
  return out;
}

void WorkspaceRegistry::clear_canonical_cache() {
  std::lock_guard lock(cache_m_);
  cache_.clear();
}

size_t WorkspaceRegistry::cache_size() const {
  std::lock_guard lock(cache_m_);
  return cache_.size();
}

// An absent or blank cwd is not an error; it answers none and the caller picks a default. The
// trimmed text is mapped, canonicalised without the cache, and must be a directory under some
// root. Error texts show the canonical path rather than the request.
Result<std::optional<std::filesystem::path>> WorkspaceRegistry::resolve_authorized_cwd(
    const std::optional<std::string>& cwd, const WorkspaceEnv& env) const {
  if (!cwd || text::is_blank(*cwd)) return std::optional<std::filesystem::path>();
  const auto mapped = map_workspace_path(text::trim(*cwd), env);
  auto c = canonicalize(mapped);
  if (!c) return err("cwd not accessible: " + c.error());
  const std::string shown = text::utf8_lossy(c->native());
  if (!is_dir(*c)) return err("cwd is not a directory: " + shown);
  if (!is_path_authorized(*c)) return err("cwd is outside the authorized workspace: " + shown);
  return std::optional<std::filesystem::path>(std::move(*c));
}

}  // namespace vorn::modules::workspace
