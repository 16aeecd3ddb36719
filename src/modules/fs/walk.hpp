#pragma once
// The directory walker of the listings and searches: ignore rules, hidden entries, a depth limit,
// an entry filter and an entry budget; in order (depth first, each folder in the order the file
// system lists it, folders optionally read ahead by helper threads) or on a pool of threads in no
// fixed order. Links are never followed below the root, and walk errors (unreadable folders,
// vanished entries) yield nothing.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "modules/fs/ignore.hpp"

namespace vorn::modules::fs {

enum class EntryKind : uint8_t { File, Dir, Symlink, Other };

struct WalkEntry {
  std::string_view abs;   // the root joined with rel
  std::string_view rel;   // "/"-separated below the root; "" for the root itself
  std::string_view name;  // the last component of rel ("" for the root); it ends rel, so a NUL follows it
  size_t depth = 0;       // the root is 0
  EntryKind kind = EntryKind::Other;  // the entry itself, links not followed (the root: its target)
  int dir_fd = -1;  // the open parent folder during the visit when the walker keeps one (for openat), else -1
};

enum class Visit {
  Continue,
  Skip,  // do not descend into this folder
  Quit,  // end the whole walk, on every thread
};

struct WalkOptions {
  bool ignore_rules = true;
  IgnoreConfig ignore;  // dot_ignore is the ".ignore" switch; git_global takes the user's excludes file
  bool skip_hidden = true;                  // names beginning with "."
  std::optional<size_t> max_depth;          // deepest depth yielded
  std::optional<size_t> budget;             // most entries yielded; one more ends the walk
  std::function<bool(const WalkEntry&)> filter;  // false: neither yielded nor descended
  const std::atomic<bool>* quit = nullptr;  // set from outside to end the walk
  // walk(): folders are read ahead on this many threads beside the caller's (0: none); the visits
  // stay on the caller's thread, in order.
  size_t read_ahead = 0;
  // Called with a folder's path just before it is read, on the thread that reads it.
  std::function<void(const std::string& abs)> before_read;
  // Records the rule files read outside the walked folders (see IgnoreRules::for_root).
  std::shared_ptr<RuleSources> rule_sources;
};

// The machine's logical processors, at most 12; 1 when it reports none.
inline size_t walker_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min<size_t>(n, 12);
}

struct WalkSummary {
  bool budget_hit = false;  // an entry arrived after the budget was used up
  bool quit = false;        // a visitor or the quit flag ended the walk
};

using Visitor = std::function<Visit(const WalkEntry&)>;

// Depth first: a folder's entry, then everything below it, then its next sibling. The order and the
// entries are the same whatever `read_ahead` is.
WalkSummary walk(const std::filesystem::path& root, const WalkOptions& opts, const Visitor& visit);

// On `threads` threads, each with its own visitor from `make_visitor`, at background priority (a
// walk of a whole tree must not slow typing or the shells); returns after all have ended.
// Entries arrive in no fixed order across folders.
WalkSummary walk_parallel(const std::filesystem::path& root, const WalkOptions& opts, size_t threads,
                          const std::function<Visitor()>& make_visitor);

}  // namespace vorn::modules::fs
