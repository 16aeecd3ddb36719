#pragma once
// Directory change notifications over inotify: folders are watched one level deep, and every change to
// an entry directly inside a watched folder arrives in a channel as a notification with its kind and
// the full paths of the entries concerned.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace vorn::platform {

struct WatchNotification {
  enum class Kind { Access, Create, Modify, Remove, Any, Other };
  Kind kind = Kind::Any;
  // The watched folder joined with the entry's name; a rename carries the old path, then the new one.
  std::vector<std::filesystem::path> paths;
};

struct WatchError {
  std::string text;
};

using WatchItem = std::variant<WatchNotification, WatchError>;

// The watcher's delivery channel: many senders, one receiver, closed when the watcher goes.
class WatchChannel {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Status { Item, Timeout, Closed };

  void send(WatchItem item);
  void close();
  // Waits for the next item, until the deadline when one is given. Items queued before close() are
  // still delivered.
  Status recv(WatchItem& out, std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<WatchItem> queue_;
  bool closed_ = false;
};

class DirWatcher {
 public:
  // Starts the inotify instance and its service thread, which delivers into the channel.
  static Result<std::unique_ptr<DirWatcher>> create(std::shared_ptr<WatchChannel> channel);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Watches a folder's own entries (not below). The error is the system's text.
  Status watch(const std::filesystem::path& dir);
  Status unwatch(const std::filesystem::path& dir);
  // False once the folder was removed or moved away (its watch ended) or was never watched.
  bool is_watching(const std::filesystem::path& dir) const;

 private:
  struct Shared;
  explicit DirWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorn::platform
