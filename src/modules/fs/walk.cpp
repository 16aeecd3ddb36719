#include "modules/fs/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "support/runtime.hpp"

namespace vorn::modules::fs {

namespace {

// One folder's entries, read at once so that no descriptor stays open while the walk goes deeper.
// The kernel's record of one folder entry.
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

struct Listing {
  struct Item {
    uint32_t off, len;
    EntryKind kind;
  };
  std::string names;
  std::vector<Item> items;
  FolderMarks marks = FolderMarks::none();  // the rule files and repository markers among the names
  std::string_view name(const Item& i) const { return std::string_view(names).substr(i.off, i.len); }
  void add(std::string_view name, EntryKind kind) {
    items.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(name.size()), kind});
    names.append(name);
  }
};

EntryKind kind_of_mode(mode_t m) {
  if (S_ISREG(m)) return EntryKind::File;
  if (S_ISDIR(m)) return EntryKind::Dir;
  if (S_ISLNK(m)) return EntryKind::Symlink;
  return EntryKind::Other;
}

// The root is opened through links; every folder below it must not be one (a folder swapped for a
// link mid-walk is not entered).
// Reads the folder with getdents64 (no directory stream to allocate). With `keep`, its descriptor
// stays open and is answered; otherwise -2. A folder that cannot be opened answers -1.
int read_dir(const std::string& abs, bool follow, Listing& out, bool keep = false) {
  out.names.clear();
  out.items.clear();
  out.marks = FolderMarks::none();
  const int fd = ::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  alignas(8) char buf[32 * 1024];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (got <= 0) break;  // the end, or an error: what was read stays
    for (long off = 0; off < got;) {
      const auto* e = reinterpret_cast<const linux_dirent64*>(buf + off);
      off += e->d_reclen;
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      EntryKind k;
      switch (e->d_type) {
        case DT_REG: k = EntryKind::File; break;
        case DT_DIR: k = EntryKind::Dir; break;
        case DT_LNK: k = EntryKind::Symlink; break;
        case DT_UNKNOWN: {
          struct stat st;
          if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
          k = kind_of_mode(st.st_mode);
          break;
        }
        default: k = EntryKind::Other;
      }
      const std::string_view name(n, std::strlen(n));
      out.marks.saw(name);
      out.add(name, k);
    }
  }
  if (keep) return fd;
  ::close(fd);
  return -2;
}

std::string root_text(const std::filesystem::path& root) {
  std::string s = root.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void join(std::string& out, std::string_view dir, std::string_view name) {
  out.assign(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
}

// The checks every entry passes before it is yielded: hidden, filter, ignore rules.
bool admitted(const WalkOptions& o, const WalkEntry& e, const IgnoreRules* rules) {
  if (o.skip_hidden && !e.name.empty() && e.name[0] == '.') return false;
  if (o.filter && !o.filter(e)) return false;
  if (rules && rules->ignored(e.rel, e.kind == EntryKind::Dir)) return false;
  return true;
}

std::shared_ptr<const IgnoreRules> root_rules(const WalkOptions& o, const std::string& root) {
  if (!o.ignore_rules) return nullptr;
  return IgnoreRules::for_root(o.ignore, root, o.rule_sources);
}

// The rules of a folder below the root once its listing is known, from the rules of its parent.
std::shared_ptr<const IgnoreRules> folder_rules(std::shared_ptr<const IgnoreRules> parent, size_t depth,
                                                std::string_view rel, const FolderMarks& marks) {
  if (depth == 0 || !parent) return parent;
  return parent->child(rel, marks);
}

bool quit_requested(const WalkOptions& o) { return o.quit && o.quit->load(std::memory_order_relaxed); }

bool descends(const WalkOptions& o, EntryKind kind, size_t depth) {
  return kind == EntryKind::Dir && !(o.max_depth && depth >= *o.max_depth);
}

// One folder of an in-order walk. Whoever needs it first reads it: a read-ahead thread, or the
// walking thread itself when none has started on it.
struct Folder {
  enum class State : uint8_t { Queued, Reading, Ready };
  std::string abs, rel;
  size_t depth = 0;
  std::vector<uint32_t> key;  // the positions of the entries that lead here: depth-first order
  std::shared_ptr<const IgnoreRules> rules;  // its parent's until it is read, then its own
  State state = State::Queued;  // guarded by the walk's mutex, as is `dropped`
  bool dropped = false;         // the walk will not descend into it
  // Written by its reader before it is Ready:
  Listing listing;                            // the admitted entries only
  std::vector<std::shared_ptr<Folder>> subs;  // per admitted entry, the folder below it or null
};

struct LaterFirst {
  bool operator()(const std::shared_ptr<Folder>& a, const std::shared_ptr<Folder>& b) const { return a->key > b->key; }
};

// Admitted entries read ahead that the walking thread has not reached; beyond it the helpers wait,
// so that they read little the walk will not need and a slow visitor does not pull the tree into memory.
constexpr size_t kMaxAhead = 4096;

class OrderedWalk {
 public:
  explicit OrderedWalk(const WalkOptions& o) : o_(o) {}

  WalkSummary run(const std::string& root, const Visitor& visit) {
    WalkSummary sum;
    size_t yielded = 0;
    auto take = [&]() {
      if (o_.budget && yielded >= *o_.budget) {
        sum.budget_hit = true;
        return false;
      }
      ++yielded;
      return true;
    };

    const WalkEntry re{root, "", "", 0, EntryKind::Dir};
    if (quit_requested(o_)) return sum.quit = true, sum;
    if (o_.filter && !o_.filter(re)) return sum;
    if (!take()) return sum;
    const Visit v0 = visit(re);
    if (v0 == Visit::Quit) return sum.quit = true, sum;
    if (v0 == Visit::Skip || (o_.max_depth && *o_.max_depth == 0)) return sum;

    // The root's own rule files are read with its rules, so it is announced before them.
    if (o_.before_read) o_.before_read(root);
    auto top = std::make_shared<Folder>();
    top->abs = root;
    top->rules = root_rules(o_, root);
    top->state = Folder::State::Reading;
    read(*top, false);
    {
      std::lock_guard lock(m_);
      publish(top);
    }
    for (size_t i = 0; i < o_.read_ahead; ++i)
      helpers_.emplace_back([this] {
        rt::set_thread_name("vorn-walk");
        help();
      });
    enter(*top);

    struct Frame {
      std::shared_ptr<Folder> f;
      size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({std::move(top), 0});
    std::string abs, rel;
    while (!stack.empty()) {
      Frame& fr = stack.back();
      Folder& f = *fr.f;
      if (fr.next == f.listing.items.size()) {
        stack.pop_back();
        continue;
      }
      if (quit_requested(o_)) {
        sum.quit = true;
        break;
      }
      const size_t idx = fr.next++;
      const Listing::Item item = f.listing.items[idx];
      const std::string_view name = f.listing.name(item);
      join(abs, f.abs, name);
      if (f.rel.empty()) rel.assign(name);
      else join(rel, f.rel, name);
      const WalkEntry e{abs, rel, std::string_view(rel).substr(rel.size() - name.size()), f.depth + 1, item.kind};
      if (!take()) break;
      const Visit v = visit(e);
      if (v == Visit::Quit) {
        sum.quit = true;
        break;
      }
      // Taken out of the parent, so that a finished folder is freed as soon as it is left.
      std::shared_ptr<Folder> sub = std::move(f.subs[idx]);
      if (!sub) continue;
      if (v == Visit::Skip) {
        std::lock_guard lock(m_);
        drop(*sub);
        continue;
      }
      need(sub);
      enter(*sub);
      stack.push_back({std::move(sub), 0});  // `fr` and `f` are not used past this point
    }
    finish();
    return sum;
  }

  ~OrderedWalk() { finish(); }

 private:
  // Lists a folder and keeps the entries the walk admits; no lock is held.
  void read(Folder& f, bool announce = true) {
    if (announce && o_.before_read) o_.before_read(f.abs);
    Listing raw;
    if (read_dir(f.abs, f.depth == 0, raw) == -1) return;
    f.rules = folder_rules(std::move(f.rules), f.depth, f.rel, raw.marks);
    std::string abs, rel;
    f.subs.reserve(raw.items.size());
    for (const auto& item : raw.items) {
      const std::string_view name = raw.name(item);
      join(abs, f.abs, name);
      if (f.rel.empty()) rel.assign(name);
      else join(rel, f.rel, name);
      const WalkEntry e{abs, rel, std::string_view(rel).substr(rel.size() - name.size()), f.depth + 1, item.kind};
      if (!admitted(o_, e, f.rules.get())) continue;
      std::shared_ptr<Folder> sub;
      if (descends(o_, item.kind, e.depth)) {
        sub = std::make_shared<Folder>();
        sub->abs = abs;
        sub->rel = rel;
        sub->depth = e.depth;
        sub->key = f.key;
        sub->key.push_back(static_cast<uint32_t>(f.listing.items.size()));
        sub->rules = f.rules;
      }
      f.listing.add(name, item.kind);
      f.subs.push_back(std::move(sub));
    }
  }

  // The lock is held. Wakes only as many threads as have something to do: waking is dear.
  void publish(const std::shared_ptr<Folder>& f) {
    f->state = Folder::State::Ready;
    if (!f->dropped) {
      ahead_ += f->listing.items.size();
      read_ += f->listing.items.size();
      size_t pushed = 0;
      if (o_.read_ahead > 0)
        for (const auto& sub : f->subs)
          if (sub) queue_.push(sub), ++pushed;
      for (size_t i = 0; i < std::min(pushed, idle_); ++i) work_cv_.notify_one();
    }
    if (awaited_ == f.get()) ready_cv_.notify_one();
  }

  // The walking thread's turn at a folder: read by a helper, being read, or not yet started.
  void need(const std::shared_ptr<Folder>& f) {
    std::unique_lock lock(m_);
    if (f->state == Folder::State::Queued) {
      f->state = Folder::State::Reading;
      lock.unlock();
      read(*f);
      lock.lock();
      publish(f);
      return;
    }
    awaited_ = f.get();
    ready_cv_.wait(lock, [&] { return f->state == Folder::State::Ready; });
    awaited_ = nullptr;
  }

  // The walking thread starts on a folder: its entries are no longer ahead.
  void enter(const Folder& f) {
    std::lock_guard lock(m_);
    const bool was_full = ahead_ >= kMaxAhead;
    ahead_ -= f.listing.items.size();
    if (was_full && ahead_ < kMaxAhead) work_cv_.notify_all();
  }

  // The lock is held. A folder being read is dropped when it is published.
  void drop(Folder& f) {
    const bool was_full = ahead_ >= kMaxAhead;
    std::vector<Folder*> todo{&f};
    while (!todo.empty()) {
      Folder* d = todo.back();
      todo.pop_back();
      if (d->dropped) continue;
      d->dropped = true;
      if (d->state != Folder::State::Ready) continue;
      ahead_ -= d->listing.items.size();
      for (const auto& sub : d->subs)
        if (sub) todo.push_back(sub.get());
    }
    if (was_full && ahead_ < kMaxAhead) work_cv_.notify_all();
  }

  void help() {
    std::unique_lock lock(m_);
    while (true) {
      // Once the folders read hold the budget's worth of entries, the walking thread reads the rest
      // it may need itself.
      ++idle_;
      work_cv_.wait(lock, [&] {
        return done_ || (!queue_.empty() && ahead_ < kMaxAhead && !(o_.budget && read_ >= *o_.budget));
      });
      --idle_;
      if (done_) return;
      std::shared_ptr<Folder> f = queue_.top();
      queue_.pop();
      if (f->state != Folder::State::Queued || f->dropped) continue;
      f->state = Folder::State::Reading;
      lock.unlock();
      read(*f);
      lock.lock();
      publish(f);
    }
  }

  void finish() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : helpers_) t.join();
    helpers_.clear();
  }

  const WalkOptions& o_;
  std::mutex m_;
  std::condition_variable work_cv_, ready_cv_;
  std::priority_queue<std::shared_ptr<Folder>, std::vector<std::shared_ptr<Folder>>, LaterFirst> queue_;
  size_t ahead_ = 0;
  size_t read_ = 0;  // admitted entries read in all
  size_t idle_ = 0;  // helpers waiting for work
  const Folder* awaited_ = nullptr;  // the folder the walking thread waits for
  bool done_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace

WalkSummary walk(const std::filesystem::path& root_path, const WalkOptions& o, const Visitor& visit) {
  return OrderedWalk(o).run(root_text(root_path), visit);
}

WalkSummary walk_parallel(const std::filesystem::path& root_path, const WalkOptions& o, size_t threads,
                          const std::function<Visitor()>& make_visitor) {
  WalkSummary sum;
  const std::string root = root_text(root_path);
  std::atomic<size_t> yielded{0};
  std::atomic<bool> stop{false}, budget_hit{false};
  auto take = [&]() {
    if (!o.budget) return true;
    if (yielded.fetch_add(1, std::memory_order_relaxed) >= *o.budget) {
      budget_hit = true;
      stop = true;
      return false;
    }
    return true;
  };

  {
    const WalkEntry re{root, "", "", 0, EntryKind::Dir};
    if (quit_requested(o)) return sum.quit = true, sum;
    if (o.filter && !o.filter(re)) return sum;
    if (!take()) return sum.budget_hit = true, sum;
    const Visit v0 = make_visitor()(re);
    if (v0 == Visit::Quit) return sum.quit = true, sum;
    if (v0 == Visit::Skip || (o.max_depth && *o.max_depth == 0)) return sum;
  }

  struct Work {
    std::string abs, rel;
    size_t depth;
    std::shared_ptr<const IgnoreRules> rules;  // the parent's; the folder's own once it is listed
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Work> pending;
  size_t active = 0;
  if (o.before_read) o.before_read(root);
  pending.push_back({root, "", 0, root_rules(o, root)});

  auto worker = [&](Visitor visit) {
    Listing listing;
    std::string abs, rel;
    std::vector<Work> found;
    for (;;) {
      Work w;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !pending.empty() || active == 0 || stop.load(); });
        if (stop.load() || pending.empty()) {
          cv.notify_all();
          return;
        }
        w = std::move(pending.back());
        pending.pop_back();
        ++active;
      }
      found.clear();
      if (w.depth > 0 && o.before_read) o.before_read(w.abs);
      const int dfd = read_dir(w.abs, w.depth == 0, listing, true);
      if (dfd != -1) {
        w.rules = folder_rules(std::move(w.rules), w.depth, w.rel, listing.marks);
        for (const auto& item : listing.items) {
          if (stop.load(std::memory_order_relaxed)) break;
          if (quit_requested(o)) {
            stop = true;
            break;
          }
          const std::string_view name = listing.name(item);
          join(abs, w.abs, name);
          if (w.rel.empty()) rel.assign(name);
          else join(rel, w.rel, name);
          const WalkEntry e{abs, rel, std::string_view(rel).substr(rel.size() - name.size()), w.depth + 1, item.kind,
                            dfd};
          if (!admitted(o, e, w.rules.get())) continue;
          if (!take()) break;
          const Visit v = visit(e);
          if (v == Visit::Quit) {
            stop = true;
            break;
          }
          if (v != Visit::Skip && descends(o, item.kind, e.depth)) found.push_back({abs, rel, e.depth, w.rules});
        }
        if (dfd >= 0) ::close(dfd);
      }
      {
        std::lock_guard lock(m);
        // Reversed, so that the first sub-folder is taken next: the walk stays roughly depth first.
        for (auto it = found.rbegin(); it != found.rend(); ++it) pending.push_back(std::move(*it));
        --active;
      }
      cv.notify_all();
    }
  };

  const size_t n = std::max<size_t>(1, threads);
  std::vector<std::thread> pool;
  pool.reserve(n);
  for (size_t i = 0; i < n; ++i)
    pool.emplace_back([&, v = make_visitor()]() mutable {
      rt::set_thread_name("vorn-walk");
      // A walk of the whole tree keeps every core busy for seconds: typing and the shells come first.
      rt::set_background_priority();
      worker(std::move(v));
    });
  for (auto& t : pool) t.join();
  sum.budget_hit = budget_hit.load();
  sum.quit = stop.load() && !sum.budget_hit;
  return sum;
}

}  // namespace vorn::modules::fs
