#include "modules/fs/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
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
  std::string_view name(const Item& i) const { return std::string_view(names).substr(i.off, i.len); }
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
      const size_t len = std::strlen(n);
      out.items.push_back({static_cast<uint32_t>(out.names.size()), static_cast<uint32_t>(len), k});
      out.names.append(n, len);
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
  return IgnoreRules::for_root(o.ignore, root);
}

bool quit_requested(const WalkOptions& o) { return o.quit && o.quit->load(std::memory_order_relaxed); }

}  // namespace

WalkSummary walk(const std::filesystem::path& root_path, const WalkOptions& o, const Visitor& visit) {
  WalkSummary sum;
  size_t yielded = 0;
  auto take = [&]() {
    if (o.budget && yielded >= *o.budget) {
      sum.budget_hit = true;
      return false;
    }
    ++yielded;
    return true;
  };

  const std::string root = root_text(root_path);
  WalkEntry re{root, "", "", 0, EntryKind::Dir};
  if (quit_requested(o)) return sum.quit = true, sum;
  if (o.filter && !o.filter(re)) return sum;
  if (!take()) return sum;
  const Visit v0 = visit(re);
  if (v0 == Visit::Quit) return sum.quit = true, sum;
  if (v0 == Visit::Skip || (o.max_depth && *o.max_depth == 0)) return sum;

  struct Frame {
    std::string abs, rel;
    size_t depth;
    std::shared_ptr<const IgnoreRules> rules;
    Listing listing;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({root, "", 0, root_rules(o, root), {}, 0});
  if (read_dir(root, true, stack.back().listing) == -1) return sum;

  std::string abs, rel;
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    if (stack[top].next == stack[top].listing.items.size()) {
      stack.pop_back();
      continue;
    }
    if (quit_requested(o)) return sum.quit = true, sum;
    const Frame& f = stack[top];
    const Listing::Item item = f.listing.items[f.next];
    ++stack[top].next;
    const std::string_view name = f.listing.name(item);
    join(abs, f.abs, name);
    if (f.rel.empty()) rel.assign(name);
    else join(rel, f.rel, name);
    const WalkEntry e{abs, rel, std::string_view(rel).substr(rel.size() - name.size()), f.depth + 1, item.kind};
    if (!admitted(o, e, f.rules.get())) continue;
    if (!take()) return sum;
    const Visit v = visit(e);
    if (v == Visit::Quit) return sum.quit = true, sum;
    if (item.kind != EntryKind::Dir || v == Visit::Skip || (o.max_depth && e.depth >= *o.max_depth)) continue;
    Frame child{abs, rel, e.depth, f.rules ? f.rules->child(rel) : nullptr, {}, 0};
    if (read_dir(child.abs, false, child.listing) == -1) continue;
    stack.push_back(std::move(child));
  }
  return sum;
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
    std::shared_ptr<const IgnoreRules> rules;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Work> pending;
  size_t active = 0;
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
      const int dfd = read_dir(w.abs, w.depth == 0, listing, true);
      if (dfd != -1) {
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
          if (item.kind == EntryKind::Dir && v != Visit::Skip && !(o.max_depth && e.depth >= *o.max_depth))
            found.push_back({abs, rel, e.depth, w.rules ? w.rules->child(rel) : nullptr});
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
      worker(std::move(v));
    });
  for (auto& t : pool) t.join();
  sum.budget_hit = budget_hit.load();
  sum.quit = stop.load() && !sum.budget_hit;
  return sum;
}

}  // namespace vorn::modules::fs
