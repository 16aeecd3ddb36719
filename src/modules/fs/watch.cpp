/*
 * Turns the platform watcher's notifications into batched "fs:changed" events and keeps a use
 * count per watched canonical folder. fs_watch_add resolves each requested path to a canonical,
 * authorized folder whose name is not on the skip list. On first use it starts the watcher and its
 * batching thread, then either raises a folder's count or starts its watch. fs_watch_remove lowers
 * the count and unwatches when the last user leaves. The batching thread runs fs_watch_debounce
 * until the channel closes, then fulfils a promise that the FsWatcher destructor waits on. The
 * state mutex guards the optional watcher and its counts together.
 */
#include "modules/fs/watch.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace vorn::modules::fs {

namespace stdfs = std::filesystem;
using ipc::JsonText;
using ipc::Reply;
using platform::WatchChannel;
using platform::WatchItem;
using platform::WatchNotification;
using workspace::map_workspace_path;
using workspace::workspace_arg;

void fs_watch_collect_paths(const WatchItem& item, std::set<std::string>& batch) {
  const auto* n = std::get_if<WatchNotification>(&item);
  if (!n || n->kind == WatchNotification::Kind::Access) return;
  // The batch is a set, so a path reported several times within one batch is emitted once, and the
  // emitted list comes out sorted.
  for (const auto& p : n->paths) batch.insert(workspace::display_path(p));
}

void fs_watch_debounce(const DebounceIo& io, DebounceTiming timing) {
  while (true) {
    WatchItem item;
    // Blocks with no deadline for the first item of a new batch; a Closed status (or anything but
    // an item) ends the loop and with it the thread.
    if (io.recv(item, std::nullopt) != WatchChannel::Status::Item) return;
    std::set<std::string> batch;
    fs_watch_collect_paths(item, batch);
    // The cap runs from the batch's first item. With the defaults, a single notification is
    // emitted after 150 ms of silence, while notifications arriving every 100 ms are still emitted
    // about 1000 ms after the first.
    const auto cap = io.now() + timing.cap;
    while (true) {
      const auto now = io.now();
      // Clamped at zero so that a cap already passed gives a zero wait rather than a negative one.
      // For example, 900 ms into a batch the wait is min(150, 100) = 100 ms.
      const auto remaining = cap > now ? cap - now : DebounceIo::Clock::duration::zero();
      const auto wait = std::min<DebounceIo::Clock::duration>(timing.quiet, remaining);
      const auto status = io.recv(item, now + wait);
      // A closed channel drops the open batch: the watcher is gone with the process.
      if (status == WatchChannel::Status::Closed) return;
      if (status == WatchChannel::Status::Timeout) break;
      fs_watch_collect_paths(item, batch);
      // Checked after every item because a steady stream never times out; without this check the
      // batch would outlive its cap.
      if (io.now() >= cap) break;
    }
    // A batch made only of access notifications or errors stays empty and is not emitted.
    if (!batch.empty()) io.emit(std::vector<std::string>(batch.begin(), batch.end()));
  }
}

FsWatcher::~FsWatcher() {
  watcher_.reset();
  // Resetting the watcher first is what closes the channel and lets the batching thread return, so
  // this wait can finish.
  if (batcher_done_.valid()) batcher_done_.wait();
}

uint64_t FsWatchState::count(const stdfs::path& canonical) {
  std::lock_guard lock(m);
  if (!watcher) return 0;
  auto it = watcher->counts.find(canonical);
  return it == watcher->counts.end() ? 0 : it->second;
}

bool FsWatchState::is_watching(const stdfs::path& canonical) {
  std::lock_guard lock(m);
  return watcher && watcher->watcher().is_watching(canonical);
}

namespace {

bool skipped_name(const stdfs::path& dir) {
  const std::string name = dir.filename().string();
  // A name that is not valid UTF-8 cannot match the list and is kept.
  if (!text::is_valid_utf8(name)) return false;
  return std::find(kWatchSkipDirs.begin(), kWatchSkipDirs.end(), name) != kWatchSkipDirs.end();
}

// For each requested path, its canonical folder when it is one worth watching, else none.
std::vector<std::optional<stdfs::path>> resolve_watch_paths(const std::vector<std::string>& paths,
                                                            const workspace::WorkspaceEnv& env,
                                                            const workspace::WorkspaceRegistry& registry) {
  std::vector<std::optional<stdfs::path>> kept;
  for (const auto& p : paths) {
    // Each request gets its slot before any check, so kept[i] stays aligned with paths[i] for the
    // answer.
    auto& k = kept.emplace_back();
    auto c = workspace::canonicalize(map_workspace_path(p, env));
    if (!c) continue;
    struct stat st;
    if (::stat(c->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (skipped_name(*c)) continue;
    // Authorization is checked on the canonical form, after links and ".." have been resolved.
    if (!registry.is_path_authorized(*c)) continue;
    k = std::move(*c);
  }
  return kept;
}

Status start_watcher(FsWatchState& state, ipc::App* app) {
  auto channel = std::make_shared<WatchChannel>();
  auto watcher = platform::DirWatcher::create(channel);
  if (!watcher) return std::move(watcher).take_error();
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> finished = done->get_future().share();
  const bool started = rt::spawn_thread("vorn-fs-watch", [channel, app, done] {
    DebounceIo io;
    io.recv = [channel](WatchItem& item, std::optional<DebounceIo::Clock::time_point> deadline) {
      return channel->recv(item, deadline);
    };
    io.now = [] { return DebounceIo::Clock::now(); };
    io.emit = [app](std::vector<std::string> paths) {
      // With no app the batches are still drained, but they are dropped.
      if (app) app->emit("fs:changed", ipc::json{{"paths", std::move(paths)}});
    };
    fs_watch_debounce(io);
    done->set_value();
  });
  // On failure state.watcher stays empty and the new DirWatcher is released here, so the next add
  // tries again.
  if (!started) return err("failed to spawn thread vorn-fs-watch");
  state.watcher.emplace(std::move(*watcher), std::move(finished));
  return {};
}

}  // namespace

Reply fs_watch_add(ipc::Request& req) {
  ipc::Args a(req);
  const auto paths = a.os_str_list("paths");
  const auto env = workspace_arg(a);
  auto& state = a.state<FsWatchState>("state");
  auto& registry = a.state<workspace::WorkspaceRegistry>("registry");
  const auto kept = resolve_watch_paths(paths, env, registry);
  // The answer names, for each requested path, the folder the change events will name (its
  // canonical form), or null where nothing will be reported: the caller keeps those current itself.
  ipc::json answer = ipc::json::array();
  for (size_t i = 0; i < kept.size(); ++i) answer.push_back(nullptr);
  // Returns before taking the lock, so a request with no usable folder never starts a watcher.
  if (std::none_of(kept.begin(), kept.end(), [](const auto& k) { return k.has_value(); })) return JsonText(answer);

  // The lock is held across starting the watcher and every watch call, so counts and watches
  // change together with fs_watch_remove.
  std::lock_guard lock(state.m);
  if (!state.watcher)
    if (auto s = start_watcher(state, req.app); !s) return std::move(s).take_error();
  auto& w = *state.watcher;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) continue;
    const stdfs::path& c = *kept[i];
    auto it = w.counts.find(c);
    if (it != w.counts.end()) {
      // The folder was removed or moved away since, which ended its watch: watch what is there now.
      if (!w.watcher().is_watching(c))
        if (auto s = w.watcher().watch(c); !s) log::debug(kWatchLog, "fs_watch add {} failed: {}", c.string(), s.error());
      ++it->second;
    } else if (auto s = w.watcher().watch(c); s) {
      w.counts.emplace(c, 1);
    } else {
      log::debug(kWatchLog, "fs_watch add {} failed: {}", c.string(), s.error());
      continue;
    }
    // Uses the same display form that fs_watch_collect_paths puts into the emitted batches, so the
    // caller can match its events.
    if (w.watcher().is_watching(c)) answer[i] = workspace::display_path(c);
  }
  return JsonText(answer);
}

Reply fs_watch_remove(ipc::Request& req) {
  ipc::Args a(req);
  const auto paths = a.os_str_list("paths");
  const auto env = workspace_arg(a);
  auto& state = a.state<FsWatchState>("state");
  std::vector<stdfs::path> keys;
  for (const auto& p : paths) {
    auto mapped = map_workspace_path(p, env);
    auto c = workspace::canonicalize(mapped);
    // A path that no longer canonicalizes, such as a deleted folder, falls back to its mapped
    // form, which matches a count only if it was spelt canonically.
    keys.push_back(c ? std::move(*c) : std::move(mapped));
  }
  std::lock_guard lock(state.m);
  if (!state.watcher) return JsonText(nullptr);
  auto& w = *state.watcher;
  for (const auto& k : keys) {
    auto it = w.counts.find(k);
    // With other users left, only the count drops and the watch stays.
    if (it != w.counts.end() && it->second >= 2) {
      --it->second;
      continue;
    }
    // Either the last user or a path that was never counted: in both cases the key is removed and
    // unwatch is tried, and its result is ignored.
    if (it != w.counts.end()) w.counts.erase(it);
    (void)w.watcher().unwatch(k);
  }
  return JsonText(nullptr);
}

}  // namespace vorn::modules::fs
