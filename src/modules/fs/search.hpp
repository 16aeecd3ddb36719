#pragma once
// The file searches: `fs_list_files`, `fs_glob`, `fs_search` (fuzzy names) and, from grep.hpp,
// the content searches; plus the pieces they share: the heavy-folder filter and hit display paths.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/command.hpp"
#include "modules/fs/walk.hpp"
#include "modules/workspace/env.hpp"
#include "support/result.hpp"

namespace vorn::modules::fs {

// Every search command, for the dispatcher.
std::span<const ipc::Command> search_commands();

inline constexpr size_t kSearchWalkBudget = 50000;

// Keeps the ten heavy folder names ("node_modules", ".git", "target", ...) out of listing walks,
// whatever the entry's kind; the root and names that are not UTF-8 pass.
bool search_skip_dir_filter(const WalkEntry& e);

// The path shown for a found entry: a local workspace shows the host path in display form; a WSL
// workspace shows the root as the caller wrote it joined with the relative path. Made once per walk:
// the root's display form is worked out once and the entries' relative paths are appended to it.
class GrepDisplayPath {
 public:
  GrepDisplayPath(const std::filesystem::path& mapped_root, std::string root_text, bool wsl);
  // `abs` is the entry's host path, `rel` its path below the mapped root.
  std::string operator()(std::string_view abs, std::string_view rel) const;

 private:
  std::string root_text_;
  bool wsl_;
  std::optional<std::string> prefix_;  // the display form of "<root>/", when appending is exact
};

// The mapped root of a search, or "not a directory: <root as given>".
Result<std::filesystem::path> search_root(std::string_view root, const workspace::WorkspaceEnv& env);

// The walker settings every search starts from: ignore rules on, hidden entries skipped.
WalkOptions search_walk_options();

}  // namespace vorn::modules::fs
