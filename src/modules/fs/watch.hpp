#pragma once
// Folder watches for the explorer: one level deep each, counted per canonical path, reported in
// batches as "fs:changed" by the thread "vorn-fs-watch".
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/inotify.hpp"
#include "support/ipc.hpp"

namespace vorn::modules::fs {

inline constexpr std::string_view kWatchLog = "vorn_lib::modules::fs::watch";

// Folder names that are never watched (dependency, build and tool folders), compared exactly.
inline constexpr std::array<std::string_view, 51> kWatchSkipDirs = {
    ".git", ".hg", ".svn", ".jj", "node_modules", "bower_components", ".pnpm-store", ".yarn", "dist", "build",
    "out", ".next", ".nuxt", ".svelte-kit", ".astro", ".vite", ".turbo", ".parcel-cache", ".angular", ".vercel",
    ".netlify", ".output", ".cache", "target", "__pycache__", ".venv", "venv", ".tox", ".nox", ".mypy_cache",
    ".pytest_cache", ".ruff_cache", ".ipynb_checkpoints", ".eggs", ".gradle", "obj", "vendor", "_build", "deps",
    ".dart_tool", "dist-newstyle", ".stack-work", ".build", "zig-cache", "zig-out", "cmake-build-debug",
    "cmake-build-release", ".idea", "coverage", ".nyc_output", ".terraform"};

struct DebounceTiming {
  std::chrono::milliseconds quiet{150};  // a batch closes after this long without a notification
  std::chrono::milliseconds cap{1000};   // and at the latest this long after its first one
};

// The batching loop, with its channel and clock handed in so that tests can drive time.
struct DebounceIo {
  using Clock = platform::WatchChannel::Clock;
  std::function<platform::WatchChannel::Status(platform::WatchItem&, std::optional<Clock::time_point>)> recv;
  std::function<Clock::time_point()> now;
  std::function<void(std::vector<std::string>)> emit;  // the display paths of one batch
};
void fs_watch_debounce(const DebounceIo& io, DebounceTiming timing = {});
// Adds one channel item's paths, in display form, to a batch; opens, reads and errors add nothing.
void fs_watch_collect_paths(const platform::WatchItem& item, std::set<std::string>& batch);

// The watcher, its batching thread and the use count of each watched canonical folder.
class FsWatcher {
 public:
  FsWatcher(std::unique_ptr<platform::DirWatcher> watcher, std::shared_future<void> batcher_done)
      : watcher_(std::move(watcher)), batcher_done_(std::move(batcher_done)) {}
  // Ends the watcher (which closes the channel) and waits for the batching thread to notice.
  ~FsWatcher();

  platform::DirWatcher& watcher() { return *watcher_; }
  std::map<std::filesystem::path, uint64_t> counts;

 private:
  std::unique_ptr<platform::DirWatcher> watcher_;
  std::shared_future<void> batcher_done_;
};

class FsWatchState {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::fs::watch::FsWatchState";
  std::mutex m;
  std::optional<FsWatcher> watcher;

  // The use count of a canonical folder (0 when not counted), for inspection.
  uint64_t count(const std::filesystem::path& canonical);
  bool is_watching(const std::filesystem::path& canonical);
};

ipc::Reply fs_watch_add(ipc::Request& req);
ipc::Reply fs_watch_remove(ipc::Request& req);

}  // namespace vorn::modules::fs
