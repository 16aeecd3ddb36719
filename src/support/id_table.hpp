#pragma once
// A locked table of shared entries by a 32-bit id the table hands out: the terminals, shell
// sessions, background jobs and language servers each keep theirs in one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn {

template <typename T>
class IdTable {
 public:
  using Entry = std::shared_ptr<T>;

  // The next id (fetch-and-add, wrapping); taken before an entry exists, so a failed start uses one too.
  uint32_t take_id() { return next_.fetch_add(1, std::memory_order_relaxed); }

  // Puts the entry under `id`; one left under a wrapped id is replaced, and released after the lock.
  void put(uint32_t id, Entry entry) {
    Entry replaced;
    std::unique_lock lock(m_);
    replaced = std::exchange(entries_[id], std::move(entry));
  }

  // Takes the next id and puts the entry under it.
  uint32_t add(Entry entry) {
    const uint32_t id = take_id();
    put(id, std::move(entry));
    return id;
  }

  Entry find(uint32_t id) const {
    std::shared_lock lock(m_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second;
  }

  // Takes the entry out; the caller holds the last reference the table had.
  Entry remove(uint32_t id) {
    std::unique_lock lock(m_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    Entry out = std::move(it->second);
    entries_.erase(it);
    return out;
  }

  // Takes every entry out.
  std::vector<Entry> drain() {
    std::vector<Entry> out;
    std::unique_lock lock(m_);
    out.reserve(entries_.size());
    for (auto& [id, e] : entries_) out.push_back(std::move(e));
    entries_.clear();
    return out;
  }

  // Runs fn(entry) while the table is locked for reading, so the entry stays in it meanwhile; false
  // for an unknown id.
  template <typename Fn>
  bool with(uint32_t id, Fn&& fn) const {
    std::shared_lock lock(m_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    fn(*it->second);
    return true;
  }

  // Runs fn(id, entry) on every entry while the table is locked for reading.
  template <typename Fn>
  void each(Fn&& fn) const {
    std::shared_lock lock(m_);
    for (const auto& [id, e] : entries_) fn(id, *e);
  }

  size_t size() const {
    std::shared_lock lock(m_);
    return entries_.size();
  }
  bool empty() const { return size() == 0; }

 private:
  mutable std::shared_mutex m_;
  std::unordered_map<uint32_t, Entry> entries_;
  std::atomic<uint32_t> next_{1};
};

}  // namespace vorn
