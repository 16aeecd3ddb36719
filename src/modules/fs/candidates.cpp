#include "modules/fs/candidates.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "support/runtime.hpp"

namespace vorn::modules::fs {

using platform::WatchChannel;
using platform::WatchError;
using platform::WatchItem;
using platform::WatchNotification;

struct CandidateCache::Entry {
  Key key;
  bool building = true;
  bool stale = false;  // something it came from changed, or one of its folders could not be watched
  uint64_t dev = 0, ino = 0;  // the root folder as the walk found it
  std::shared_ptr<RuleSources> sources = std::make_shared<RuleSources>();
  std::vector<std::string> dirs;  // the folders watched for it
  std::shared_ptr<const CandidateList> list;
  uint64_t used = 0;
};

namespace {

std::optional<std::pair<uint64_t, uint64_t>> folder_id(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino);
}

}  // namespace

CandidateCache& CandidateCache::shared() {
  // Never destroyed: its watch threads run until the process ends.
  static CandidateCache* cache = new CandidateCache();
  return *cache;
}

std::shared_ptr<const CandidateList> CandidateCache::get(const Key& key, const Build& build) {
  const auto id = folder_id(key.root);
  std::shared_ptr<Entry> e;
  {
    std::lock_guard lock(m_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const std::shared_ptr<Entry>& x) { return !x->building && x->key == key; });
    if (it != entries_.end()) {
      const std::shared_ptr<Entry> kept = *it;
      if (!kept->stale && id && kept->dev == id->first && kept->ino == id->second && kept->sources->unchanged()) {
        kept->used = ++tick_;
        return kept->list;
      }
      remove(kept);
    }
    if (id && start_watcher()) {
      e = std::make_shared<Entry>();
      e->key = key;
      e->dev = id->first;
      e->ino = id->second;
      entries_.push_back(e);
    }
  }
  if (!e) return std::make_shared<const CandidateList>(build(nullptr, nullptr));

  auto list = std::make_shared<const CandidateList>(
      build([this, e](const std::string& dir) { watch(e, dir); }, e->sources));
  std::lock_guard lock(m_);
  e->building = false;
  if (e->stale) {
    // Ended while it was made, as often as not by a late notification of the change that ended
    // the list before it: its folders stay watched as spares, so the next list costs a walk only.
    remove(e);
    return list;
  }
  e->list = list;
  e->used = ++tick_;
  // A list made at the same time for the same key gives way to this newer one.
  std::vector<std::shared_ptr<Entry>> older;
  for (const auto& x : entries_)
    if (x != e && !x->building && x->key == key) older.push_back(x);
  for (const auto& x : older) remove(x);
  evict_for(e.get(), kMaxLists, kMaxWatched);
  // What the walk read again is watched by it now; the rest of the folders lists gave up go.
  drop_spares();
  return list;
}

bool CandidateCache::holds(const Key& key) const {
  std::lock_guard lock(m_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const std::shared_ptr<Entry>& x) { return !x->building && !x->stale && x->key == key; });
}

bool CandidateCache::watches(const std::string& folder) const {
  std::lock_guard lock(m_);
  return watched_.contains(folder);
}

uint64_t CandidateCache::notifications() const {
  std::lock_guard lock(m_);
  return notified_;
}

bool CandidateCache::wait_notifications(uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(m_);
  return notified_cv_.wait_until(lock, deadline, [&] { return notified_ > seen; });
}

bool CandidateCache::start_watcher() {
  if (watcher_) return true;
  if (watcher_failed_) return false;
  auto channel = std::make_shared<WatchChannel>();
  auto w = platform::DirWatcher::create(channel);
  if (!w) {
    watcher_failed_ = true;
    return false;
  }
  const bool started = rt::spawn_thread("vorn-fs-names", [this, channel] {
    WatchItem item;
    while (true) {
      std::optional<WatchChannel::Clock::time_point> until;
      {
        std::lock_guard lock(m_);
        if (spares_) until = spared_at_ + kSpareKeep;
      }
      const auto got = channel->recv(item, until);
      if (got == WatchChannel::Status::Closed) break;
      if (got == WatchChannel::Status::Item) {
        on_item(item);
        continue;
      }
      std::lock_guard lock(m_);
      if (spares_ && std::chrono::steady_clock::now() >= spared_at_ + kSpareKeep) drop_spares();
    }
  });
  if (!started) {
    watcher_failed_ = true;
    return false;
  }
  watcher_ = std::move(*w);
  return true;
}

void CandidateCache::watch(const std::shared_ptr<Entry>& e, const std::string& folder) {
  // A root that is a link is watched at its target; every folder below it is the walk's own path.
  std::string dir = folder;
  struct stat st;
  if (folder == e->key.root && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    dir = std::filesystem::canonical(folder, ec).string();
    if (ec) dir = folder;
  }
  std::lock_guard lock(m_);
  if (e->stale) return;
  auto it = watched_.find(dir);
  if (it != watched_.end() && it->second.empty()) {
    // A spare's watch ended if its folder went from its path since; then this one is watched anew.
    --spares_;
    if (!watcher_->is_watching(dir)) {
      watched_.erase(it);
      it = watched_.end();
    }
  }
  if (it == watched_.end()) {
    if (watched_.size() >= kMaxWatched) evict_for(e.get(), kMaxLists, kMaxWatched - 1);
    // A folder that cannot be watched could change unseen: the list is used once only.
    if (watched_.size() >= kMaxWatched || !watcher_->watch(dir)) {
      e->stale = true;
      release(*e);
      return;
    }
    it = watched_.emplace(dir, std::vector<Entry*>{}).first;
  }
  it->second.push_back(e.get());
  e->dirs.push_back(dir);
}

void CandidateCache::release(Entry& e) {
  for (const auto& dir : e.dirs) {
    auto it = watched_.find(dir);
    if (it == watched_.end()) continue;
    std::erase(it->second, &e);
    if (!it->second.empty()) continue;
    ++spares_;
    spared_at_ = std::chrono::steady_clock::now();
  }
  e.dirs.clear();
  e.dirs.shrink_to_fit();
}

void CandidateCache::remove(const std::shared_ptr<Entry>& e) {
  release(*e);
  std::erase(entries_, e);
}

void CandidateCache::evict_for(const Entry* keep, size_t lists, size_t watched) {
  if (watched_.size() > watched) drop_spares();
  while (true) {
    size_t kept = 0;
    std::shared_ptr<Entry> oldest;
    for (const auto& x : entries_) {
      if (x->building) continue;
      ++kept;
      if (x.get() != keep && (!oldest || x->used < oldest->used)) oldest = x;
    }
    if ((kept <= lists && watched_.size() <= watched) || !oldest) return;
    remove(oldest);
  }
}

void CandidateCache::drop_spares() {
  if (!spares_) return;
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (!it->second.empty()) {
      ++it;
      continue;
    }
    (void)watcher_->unwatch(it->first);  // a folder that went away has lost its watch already
    it = watched_.erase(it);
  }
  spares_ = 0;
}

void CandidateCache::on_item(const WatchItem& item) {
  std::lock_guard lock(m_);
  std::vector<Entry*> hit;
  if (std::holds_alternative<WatchError>(item)) {
    // Notifications may have been lost: nothing kept can be trusted.
    for (const auto& x : entries_) hit.push_back(x.get());
  } else {
    const auto& n = std::get<WatchNotification>(item);
    if (n.kind != WatchNotification::Kind::Access)
      for (const auto& p : n.paths)
        // An entry of a watched folder, or the folder itself.
        for (const std::string& dir : {p.parent_path().native(), p.native()})
          if (auto it = watched_.find(dir); it != watched_.end()) hit.insert(hit.end(), it->second.begin(), it->second.end());
  }
  for (Entry* x : hit) {
    if (x->stale) continue;
    x->stale = true;
    release(*x);
  }
  // A list being made is dropped by its maker when the walk ends.
  std::erase_if(entries_, [](const std::shared_ptr<Entry>& x) { return x->stale && !x->building; });
  ++notified_;
  notified_cv_.notify_all();
}

}  // namespace vorn::modules::fs
