#pragma once
// The authorised workspace roots and the short-lived cache of canonical directory paths.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "modules/workspace/env.hpp"
#include "support/result.hpp"

namespace vorn::modules::workspace {

struct ResolvedDir {
  std::string display;
  std::filesystem::path canonical;
  std::optional<std::string> distro;
};

// Why a directory could not be resolved through the cache.
struct CanonicalDirError {
  enum class Kind { NotADirectory, Io } kind;
  std::string detail;  // the requested text, or the I/O error's text
  std::string text() const { return (kind == Kind::NotADirectory ? "not a directory: " : "io error: ") + detail; }
};

// Canonicalisation: links resolved, the path must exist. The error is the I/O error's text.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& p);
// Component-wise prefix: the root itself or anything below it.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root);

class WorkspaceRegistry {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::workspace::WorkspaceRegistry";
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr size_t kCacheLimit = 256;

  explicit WorkspaceRegistry(Clock clock = [] { return std::chrono::steady_clock::now(); });

  void insert_root(const std::filesystem::path& canonical);
  Result<std::filesystem::path> authorize_root(const std::filesystem::path& host);
  bool is_path_authorized(const std::filesystem::path& canonical) const;
  std::vector<std::filesystem::path> roots() const;

  // Resolves a requested repository folder; a fresh canonicalisation is reused for under one second.
  std::variant<ResolvedDir, CanonicalDirError> canonicalize_dir_cached(std::string_view requested,
                                                                       const WorkspaceEnv& env);
  void clear_canonical_cache();
  size_t cache_size() const;

  // None for an absent or blank text; else the canonical, authorised directory or a refusal text.
  Result<std::optional<std::filesystem::path>> resolve_authorized_cwd(const std::optional<std::string>& cwd,
                                                                      const WorkspaceEnv& env) const;

 private:
  struct Entry {
    std::filesystem::path canonical;
    std::chrono::steady_clock::time_point stored;
  };
  struct PathHash {
    size_t operator()(const std::filesystem::path& p) const { return std::filesystem::hash_value(p); }
  };
  Clock clock_;
  mutable std::mutex roots_m_;
  std::unordered_set<std::filesystem::path, PathHash> roots_;
  mutable std::mutex cache_m_;
  std::unordered_map<std::filesystem::path, Entry, PathHash> cache_;
};

// True for an existing directory (symbolic links followed).
bool is_dir(const std::filesystem::path& p);

}  // namespace vorn::modules::workspace
