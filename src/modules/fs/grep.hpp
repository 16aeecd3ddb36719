#pragma once
// Content search: `fs_grep` (a regular expression, optional globs) and `fs_grep_interactive`
// (literal text as typed, superseded by the next call), both on a pool of walker threads.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/fs/glob.hpp"
#include "modules/fs/regex.hpp"
#include "support/ipc.hpp"

namespace vorn::modules::fs {

inline constexpr std::string_view kGrepLog = "vorn_lib::modules::fs::grep";

// The generation of interactive searches: each one adds 1, and a running search whose generation
// is no longer current stops at its next entry.
struct ContentSearchState {
  static constexpr std::string_view kTypeName = "vorn_lib::modules::fs::grep::ContentSearchState";
  std::atomic<uint64_t> generation{0};
};

struct GrepHit {
  std::string path, rel;
  uint64_t line = 0;
  std::string text;
};

struct GrepOutcome {
  std::vector<GrepHit> hits;
  bool truncated = false;
  uint64_t files_scanned = 0;
};

struct GrepRequest {
  std::filesystem::path mapped_root;
  std::string root_text;  // as the caller wrote it
  bool wsl = false;
  const Regex* matcher = nullptr;
  const GlobSet* globs = nullptr;  // null: every file
  size_t max_results = 200;
  std::function<bool()> outdated;  // null: never
  size_t threads = 0;              // 0: the machine's processors, at most 12
};

GrepOutcome grep_parallel_walk(const GrepRequest& req);

ipc::Reply fs_grep(ipc::Request& req);
ipc::Reply fs_grep_interactive(ipc::Request& req);

}  // namespace vorn::modules::fs
