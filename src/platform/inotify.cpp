/*
 * Runs one inotify instance per DirWatcher, served by a thread that blocks in poll on the inotify
 * descriptor and on an eventfd used to stop it. Watch descriptors are mapped both ways, from
 * descriptor to the folders it stands for and from folder text to descriptor, under one mutex
 * shared by watch, unwatch and the thread. The thread reads event batches, turns each event into a
 * WatchNotification carrying the joined folder paths and sends it into the WatchChannel, which it
 * closes when it ends. The destructor signals the eventfd and joins the thread, so the channel is
 * closed by the time it returns.
 */
#include "platform/inotify.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "support/errors.hpp"
#include "support/runtime.hpp"

namespace vorn::platform {

namespace fs = std::filesystem;

// Items sent after close() are dropped without notice; the notify happens outside the lock, so the
// woken receiver does not block on m_.
void WatchChannel::send(WatchItem item) {
  {
    std::lock_guard lock(m_);
    if (closed_) return;
    queue_.push_back(std::move(item));
  }
  cv_.notify_one();
}

// notify_all wakes every waiter so each one sees closed_.
void WatchChannel::close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

// Timeout comes back only when the deadline passes with nothing queued and the channel still open;
// after close, queued items still come out as Item, and Closed is returned only once the queue is
// empty.
WatchChannel::Status WatchChannel::recv(WatchItem& out, std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(m_);
  auto ready = [&] { return !queue_.empty() || closed_; };
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, ready)) return Status::Timeout;
  } else {
    cv_.wait(lock, ready);
  }
  if (queue_.empty()) return Status::Closed;
  out = std::move(queue_.front());
  queue_.pop_front();
  return Status::Item;
}

namespace {

// Entry changes and the end of the folder itself; opens and reads are not asked for at all.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

// The thread holds only a raw pointer to this state; that stays valid because the destructor joins
// the thread before shared_ is released.
struct DirWatcher::Shared {
  int ifd = -1;
  int stop_fd = -1;
  std::shared_ptr<WatchChannel> channel;
  std::thread thread;

  mutable std::mutex m;
  // One inode may be reached by several paths (bind mounts); the kernel answers one descriptor for it.
  std::unordered_map<int, std::vector<fs::path>> by_wd;
  std::unordered_map<std::string, int> by_path;

  // Runs after the thread has been joined, or when it never started, so no poll or read is left on
  // these descriptors.
  ~Shared() {
    if (ifd >= 0) ::close(ifd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Drops a descriptor's paths; the caller holds m.
  void forget_wd(int wd) {
    auto it = by_wd.find(wd);
    if (it == by_wd.end()) return;
    for (const auto& p : it->second) by_path.erase(p.native());
    by_wd.erase(it);
  }

  // An empty name gives the folders themselves; an unknown descriptor gives no paths, and callers
  // then skip the event.
  std::vector<fs::path> join_all(int wd, std::string_view name) const {
    std::vector<fs::path> out;
    auto it = by_wd.find(wd);
    if (it == by_wd.end()) return out;
    for (const auto& dir : it->second) out.push_back(name.empty() ? dir : dir / std::string(name));
    return out;
  }

  void deliver(WatchNotification::Kind kind, std::vector<fs::path> paths) {
    if (paths.empty()) return;
    channel->send(WatchNotification{kind, std::move(paths)});
  }

  void drain() {
    alignas(inotify_event) char buf[64 * 1024];
    // A rename's two halves share a cookie; they are paired when the new name follows the old one.
    std::optional<std::pair<uint32_t, std::vector<fs::path>>> moved_from;
    auto flush_moved_from = [&] {
      if (moved_from) deliver(WatchNotification::Kind::Modify, std::move(moved_from->second));
      moved_from.reset();
    };
    while (true) {
      // The descriptor is non-blocking, so reading repeats until EAGAIN; any other failure is sent
      // as a WatchError and ends this drain.
      const ssize_t n = ::read(ifd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) channel->send(WatchError{last_os_error_text()});
        break;
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // Each record is the fixed header followed by len bytes of NUL-padded name.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
        // The lock is taken per event, so watch() and unwatch() can run between events of one
        // batch.
        std::lock_guard lock(m);
        if (ev->mask & IN_Q_OVERFLOW) {
          // Notifications were lost: every watched folder may have changed.
          flush_moved_from();
          std::vector<fs::path> all;
          for (const auto& [wd, dirs] : by_wd) all.insert(all.end(), dirs.begin(), dirs.end());
          deliver(WatchNotification::Kind::Other, std::move(all));
          continue;
        }
        // IN_IGNORED arrives once a watch has ended, whether it was removed here or by the kernel;
        // only the maps need cleaning.
        if (ev->mask & IN_IGNORED) {
          forget_wd(ev->wd);
          continue;
        }
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          // The folder itself is gone from its path: report it and end its watch.
          flush_moved_from();
          auto gone = join_all(ev->wd, {});
          ::inotify_rm_watch(ifd, ev->wd);
          forget_wd(ev->wd);
          deliver(WatchNotification::Kind::Remove, std::move(gone));
          continue;
        }
        // Events for a descriptor missing from by_wd are dropped.
        auto paths = join_all(ev->wd, name);
        if (paths.empty()) continue;
        // Example: MOVED_FROM a/x with cookie 7 followed by MOVED_TO a/y with cookie 7 gives one
        // Modify with paths a/x, a/y; a MOVED_TO with no matching held half is reported alone.
        if (ev->mask & IN_MOVED_TO) {
          if (moved_from && moved_from->first == ev->cookie) {
            auto both = std::move(moved_from->second);
            moved_from.reset();
            both.insert(both.end(), paths.begin(), paths.end());
            deliver(WatchNotification::Kind::Modify, std::move(both));
          } else {
            flush_moved_from();
            deliver(WatchNotification::Kind::Modify, std::move(paths));
          }
          continue;
        }
        // Any other event ends the chance of pairing, so a held old name is sent first and
        // notifications keep their order.
        flush_moved_from();
        if (ev->mask & IN_MOVED_FROM) {
          // The old half is held until the next event shows whether it pairs.
          moved_from.emplace(ev->cookie, std::move(paths));
        } else if (ev->mask & IN_CREATE) {
          deliver(WatchNotification::Kind::Create, std::move(paths));
        } else if (ev->mask & IN_DELETE) {
          deliver(WatchNotification::Kind::Remove, std::move(paths));
        } else if (ev->mask & (IN_MODIFY | IN_ATTRIB)) {
          deliver(WatchNotification::Kind::Modify, std::move(paths));
        } else {
          deliver(WatchNotification::Kind::Other, std::move(paths));
        }
      }
    }
    // A half still held when reading stops is sent now; moved_from is local, so it would otherwise
    // be lost.
    std::lock_guard lock(m);
    flush_moved_from();
  }

  // fds[0] is inotify and fds[1] the stop eventfd. A stop signal wins over events pending in the
  // same wakeup, and an error or hangup on inotify ends the loop after what is readable has been
  // drained.
  void run() {
    rt::set_thread_name("vorn-fs-inotify");
    pollfd fds[2] = {{ifd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (true) {
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        channel->send(WatchError{last_os_error_text()});
        break;
      }
      if (fds[1].revents) break;
      if (fds[0].revents & POLLIN) drain();
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    }
    channel->close();
  }
};

// If a step fails before the thread starts, returning drops s, and ~Shared closes whichever
// descriptors were opened.
Result<std::unique_ptr<DirWatcher>> DirWatcher::create(std::shared_ptr<WatchChannel> channel) {
  auto s = std::make_shared<Shared>();
  s->channel = std::move(channel);
  s->ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s->ifd < 0) return err(last_os_error_text());
  s->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->stop_fd < 0) return err(last_os_error_text());
  try {
    s->thread = std::thread([raw = s.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return err(os_error_text(e.code()));
  }
  return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(s)));
}

// Writing 1 to the eventfd wakes poll; the join then waits for any drain in progress to finish.
DirWatcher::~DirWatcher() {
  const uint64_t one = 1;
  (void)!::write(shared_->stop_fd, &one, sizeof one);
  if (shared_->thread.joinable()) shared_->thread.join();
}

// Watching a path already watched succeeds without change. The kernel may answer an existing
// descriptor for a second path to the same inode, so the path is appended to that descriptor's
// list.
Status DirWatcher::watch(const fs::path& dir) {
  auto& s = *shared_;
  std::lock_guard lock(s.m);
  if (s.by_path.count(dir.native())) return {};
  // Under the lock, so the service thread cannot meet the new descriptor before it is known.
  const int wd = ::inotify_add_watch(s.ifd, dir.c_str(), kMask);
  if (wd < 0) return err(last_os_error_text());
  auto& dirs = s.by_wd[wd];
  dirs.push_back(dir);
  s.by_path[dir.native()] = wd;
  return {};
}

// The kernel watch is removed only when the last path sharing the descriptor goes. The maps are
// updated first, so the path counts as unwatched here even if inotify_rm_watch fails.
Status DirWatcher::unwatch(const fs::path& dir) {
  auto& s = *shared_;
  std::lock_guard lock(s.m);
  auto it = s.by_path.find(dir.native());
  if (it == s.by_path.end()) return err("path is not watched: " + dir.string());
  const int wd = it->second;
  s.by_path.erase(it);
  auto& dirs = s.by_wd[wd];
  dirs.erase(std::remove(dirs.begin(), dirs.end(), dir), dirs.end());
  if (dirs.empty()) {
    s.by_wd.erase(wd);
    if (::inotify_rm_watch(s.ifd, wd) != 0) return err(last_os_error_text());
  }
  return {};
}

bool DirWatcher::is_watching(const fs::path& dir) const {
  std::lock_guard lock(shared_->m);
  return shared_->by_path.count(dir.native()) > 0;
}

}  // namespace vorn::platform
