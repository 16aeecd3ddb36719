#pragma once
// The candidate lists of the fuzzy name search, kept between calls: one walk per root and setting,
// reused until a folder it read changes (each is watched from just before it is read), a rule file
// it read outside those folders changes, or the root folder is replaced. A list whose folders cannot
// all be watched is used once and not kept.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/fs/ignore.hpp"
#include "platform/inotify.hpp"

namespace vorn::modules::fs {

struct Candidate {
  std::string rel;  // below the root, "/"-separated, lossy text
  bool is_dir = false;
};

struct CandidateList {
  std::vector<Candidate> items;  // in walk order
  bool truncated = false;        // the walk budget ended the walk
};

class CandidateCache {
 public:
  struct Key {
    std::string root;  // the mapped root, without trailing "/"
    bool show_hidden = false;
    bool operator==(const Key&) const = default;
  };
  using BeforeRead = std::function<void(const std::string& abs)>;
  // Makes a list: a walk that announces each folder to `before_read` before reading it and records
  // the rule files it reads elsewhere in `sources`.
  using Build = std::function<CandidateList(const BeforeRead& before_read, const std::shared_ptr<RuleSources>& sources)>;

  static constexpr size_t kMaxLists = 4;
  // Watches the cache may hold in all; the explorer's watches share the user's limit with these.
  static constexpr size_t kMaxWatched = 16384;
  // A folder no kept list reads any more keeps its watch this long: a list made again after a change
  // reads nearly the same folders, and watching each anew costs a system call apiece.
  static constexpr std::chrono::seconds kSpareKeep{10};

  // The process's one cache; it lives, with its watch threads, until the process ends.
  static CandidateCache& shared();

  // The kept list for `key` when nothing it came from has changed; otherwise a new one from `build`.
  std::shared_ptr<const CandidateList> get(const Key& key, const Build& build);

  // Whether a list for `key` is kept that no notification has ended yet, the notifications handled
  // so far, and a wait until more than `seen` have been (for tests and benchmarks).
  bool holds(const Key& key) const;
  uint64_t notifications() const;
  bool wait_notifications(uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
  // Whether the folder is watched, as a spare or for a list (for tests).
  bool watches(const std::string& folder) const;

  CandidateCache(const CandidateCache&) = delete;
  CandidateCache& operator=(const CandidateCache&) = delete;

 private:
  CandidateCache() = default;
  struct Entry;
  bool start_watcher();  // the lock is held
  void watch(const std::shared_ptr<Entry>& e, const std::string& folder);
  void release(Entry& e);  // the lock is held: e's watches go
  void remove(const std::shared_ptr<Entry>& e);  // the lock is held
  void evict_for(const Entry* keep, size_t lists, size_t watched);  // the lock is held
  void drop_spares();  // the lock is held
  void on_item(const platform::WatchItem& item);

  mutable std::mutex m_;
  mutable std::condition_variable notified_cv_;
  uint64_t notified_ = 0;
  uint64_t tick_ = 0;  // use order, for eviction
  std::vector<std::shared_ptr<Entry>> entries_;
  std::unordered_map<std::string, std::vector<Entry*>> watched_;  // folder: the lists that read it
  size_t spares_ = 0;  // folders of watched_ that no list reads
  std::chrono::steady_clock::time_point spared_at_;  // when the last of them became one
  std::unique_ptr<platform::DirWatcher> watcher_;
  bool watcher_failed_ = false;
};

}  // namespace vorn::modules::fs
