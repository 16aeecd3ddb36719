// Key-value store files for the front end: JSON objects in the application's data folder, written
// atomically and pretty-printed, saved shortly after each change.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/paths.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview::plugins {
namespace {

using ipc::json;
using ipc::ordered_json;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kStoreLog = "vorn_lib::webview::store";

struct StoreFile {
  std::filesystem::path path;
  std::mutex m;
  // Keys keep their insertion order, so keys, values, entries and the saved file all list them in
  // the same order.
  ordered_json values = ordered_json::object();
  ordered_json defaults = ordered_json::object();
  // Empty means changes are never saved automatically, only by save or at exit. The 100 ms default
  // matches autoSave: true.
  std::optional<std::chrono::milliseconds> auto_save = std::chrono::milliseconds(100);
  std::optional<Clock::time_point> due;  // a save is pending

  // The caller must hold m once the file is shared, as reload does. Keys in the file override the
  // defaults, and keys only present in the defaults come back. Text that fails to parse is
  // discarded, which is not an object, and so becomes an error.
  Status load_file() {
    auto text = files::read_all(path);
    if (!text) return {};  // no file yet: the defaults stand
    auto j = ordered_json::parse(*text, nullptr, false);
    if (!j.is_object()) return err("store file is not a JSON object: " + path.string());
    values = defaults;
    for (auto it = j.begin(); it != j.end(); ++it) values[it.key()] = it.value();
    return {};
  }
  Status save_now() {
    std::string text;
    {
      std::lock_guard lock(m);
      // due is cleared before the snapshot, under the same lock. A change made after the snapshot
      // therefore schedules a new save instead of being lost. The disk write happens outside the
      // lock.
      due.reset();
      text = values.dump(2);
    }
    return files::write_atomic(path, text);
  }
};

class Store final : public Plugin {
 public:
  ~Store() override {
    {
      std::lock_guard lock(m_);
      // stop_ is set under m_ so the saver, which checks it while holding m_, cannot miss it
      // between its check and its wait.
      stop_ = true;
    }
    cv_.notify_all();
    if (saver_.joinable()) saver_.join();
  }
  std::string_view name() const override { return "store"; }
  Status setup(Shell& s) override {
    shell_ = &s;
    // Setup starts the saver thread, and the destructor joins it.
    saver_ = std::thread([this] { save_loop(); });
    return {};
  }
  void exiting(Shell&) override {
    // The shared pointers are copied under m_ and saved after it is released, so the saver thread
    // is not blocked and the two locks are never held together here. Save errors at exit are
    // ignored.
    std::vector<std::shared_ptr<StoreFile>> pending;
    {
      std::lock_guard lock(m_);
      for (auto& [p, f] : files_) pending.push_back(f);
    }
    for (auto& f : pending) {
      bool dirty;
      {
        std::lock_guard lock(f->m);
        dirty = f->due.has_value();
      }
      if (dirty) (void)f->save_now();
    }
  }

  std::vector<PluginCommand> commands() override {
    using ipc::Mode;
    auto with = [this](auto fn) {
      return [this, fn](ipc::Request& req) -> ipc::Reply {
        ipc::Args a(req);
        // Resolves the rid the front end got from load or get_store into the shared StoreFile.
        auto f = std::static_pointer_cast<StoreFile>(shell_->resource(a.u32("rid")));
        if (!f) return err("store not found");
        return fn(a, *f);
      };
    };
    auto mutate = [this, with](auto fn) {
      return with([this, fn](ipc::Args& a, StoreFile& f) -> ipc::Reply {
        // The reply is built inside an immediately run lambda so f.m is released before changed,
        // which locks f.m again; std::mutex is not recursive.
        ipc::Reply r = [&] {
          std::lock_guard lock(f.m);
          return fn(a, f);
        }();
        // This runs after every mutation, even a delete of a key that was absent.
        changed(f);
        return r;
      });
    };
    return {
        {"load", Mode::Blocking, [this](ipc::Request& req) { return load(req); }},
        {"get_store", Mode::Sync,
         [this](ipc::Request& req) -> ipc::Reply {
           auto path = store_path(ipc::Args(req).os_str("path"));
           if (!path) return std::move(path).take_error();
           std::lock_guard lock(m_);
           auto it = files_.find(path->string());
           if (it == files_.end()) return ipc::JsonText(nullptr);
           // A store already loaded gets a new resource id for the same StoreFile. A store never
           // loaded answers null instead of reading the disk.
           return ipc::JsonText(json(shell_->add_resource(it->second)));
         }},
        {"set", Mode::Sync, mutate([](ipc::Args& a, StoreFile& f) -> ipc::Reply {
           const std::string key = a.str("key");
           const json* v = a.get("value");
           // A missing value is stored as null, not skipped.
           f.values[key] = v ? ordered_json(*v) : ordered_json(nullptr);
           return ipc::JsonText(nullptr);
         })},
        {"get", Mode::Sync, with([](ipc::Args& a, StoreFile& f) -> ipc::Reply {
           const std::string key = a.str("key");
           std::lock_guard lock(f.m);
           auto it = f.values.find(key);
           // The pair [value, found] lets the page tell a stored null apart from an absent key.
           if (it == f.values.end()) return ipc::JsonText(ordered_json::array({nullptr, false}));
           return ipc::JsonText(ordered_json::array({*it, true}));
         })},
        {"has", Mode::Sync, with([](ipc::Args& a, StoreFile& f) -> ipc::Reply {
           const std::string key = a.str("key");
           std::lock_guard lock(f.m);
           return ipc::JsonText(json(f.values.contains(key)));
         })},
        {"delete", Mode::Sync, mutate([](ipc::Args& a, StoreFile& f) -> ipc::Reply {
           return ipc::JsonText(json(f.values.erase(a.str("key")) > 0));
         })},
        {"clear", Mode::Sync, mutate([](ipc::Args&, StoreFile& f) -> ipc::Reply {
           f.values = ordered_json::object();
           return ipc::JsonText(nullptr);
         })},
        {"reset", Mode::Sync, mutate([](ipc::Args&, StoreFile& f) -> ipc::Reply {
           f.values = f.defaults;
           return ipc::JsonText(nullptr);
         })},
        {"keys", Mode::Sync, with([](ipc::Args&, StoreFile& f) -> ipc::Reply {
           std::lock_guard lock(f.m);
           ordered_json out = ordered_json::array();
           for (auto it = f.values.begin(); it != f.values.end(); ++it) out.push_back(it.key());
           return ipc::JsonText(out);
         })},
        {"values", Mode::Sync, with([](ipc::Args&, StoreFile& f) -> ipc::Reply {
           std::lock_guard lock(f.m);
           ordered_json out = ordered_json::array();
           for (const auto& v : f.values) out.push_back(v);
           return ipc::JsonText(out);
         })},
        {"entries", Mode::Sync, with([](ipc::Args&, StoreFile& f) -> ipc::Reply {
           std::lock_guard lock(f.m);
           ordered_json out = ordered_json::array();
           for (auto it = f.values.begin(); it != f.values.end(); ++it) out.push_back({it.key(), it.value()});
           return ipc::JsonText(out);
         })},
        {"length", Mode::Sync, with([](ipc::Args&, StoreFile& f) -> ipc::Reply {
           std::lock_guard lock(f.m);
           return ipc::JsonText(json(f.values.size()));
         })},
        {"reload", Mode::Blocking, with([](ipc::Args&, StoreFile& f) -> ipc::Reply {
           std::lock_guard lock(f.m);
           // Replaces the values with the defaults merged with the file. A pending save stays
           // scheduled, and when it runs it writes the reloaded values back.
           if (auto st = f.load_file(); !st) return std::move(st).take_error();
           return ipc::JsonText(nullptr);
         })},
        {"save", Mode::Blocking, with([](ipc::Args&, StoreFile& f) -> ipc::Reply {
           // save_now takes f.m itself, so the lock is not held here.
           if (auto st = f.save_now(); !st) return std::move(st).take_error();
           return ipc::JsonText(nullptr);
         })},
    };
  }

 private:
  // Store names are file names inside the data folder; nothing may climb out of it.
  static Result<std::filesystem::path> store_path(const std::string& name) {
    // Subfolders such as "a/b.json" are allowed, but any "." or ".." component is rejected, so
    // "../x" and "a/./b" both fail.
    const std::filesystem::path p(name);
    if (name.empty() || p.is_absolute()) return err("invalid store path: " + name);
    for (const auto& c : p)
      if (c == ".." || c == ".") return err("invalid store path: " + name);
    return platform::data_dir() / p;
  }

  ipc::Reply load(ipc::Request& req) {
    ipc::Args a(req);
    auto path = store_path(a.os_str("path"));
    if (!path) return std::move(path).take_error();
    const json* options = a.get("options");
    std::shared_ptr<StoreFile> f;
    {
      std::lock_guard lock(m_);
      auto it = files_.find(path->string());
      // A store that is already loaded is reused, and this call's options, including defaults and
      // createNew, are then ignored.
      if (it != files_.end()) f = it->second;
    }
    if (!f) {
      auto fresh = std::make_shared<StoreFile>();
      fresh->path = *path;
      if (options && options->is_object()) {
        if (auto d = options->find("defaults"); d != options->end() && d->is_object()) fresh->defaults = *d;
        if (auto s = options->find("autoSave"); s != options->end()) {
          // true gives 100 ms and false turns saving off. An unsigned number is the delay in
          // milliseconds. Any other type keeps the 100 ms default.
          if (s->is_boolean())
            fresh->auto_save = s->get<bool>() ? std::optional(std::chrono::milliseconds(100)) : std::nullopt;
          else if (s->is_number_unsigned())
            fresh->auto_save = std::chrono::milliseconds(s->get<uint64_t>());
        }
      }
      fresh->values = fresh->defaults;
      // createNew skips the file and starts from the defaults only, even when a file exists on
      // disk.
      const bool create_new = options && options->is_object() && options->value("createNew", false);
      if (!create_new) {
        // The file is read outside m_, so the saver and other stores are not held up by the disk.
        if (auto st = fresh->load_file(); !st) return std::move(st).take_error();
      }
      std::lock_guard lock(m_);
      // If another load inserted the same path meanwhile, emplace keeps that entry, this fresh
      // copy is dropped, and f points to the stored one.
      f = files_.emplace(path->string(), fresh).first->second;
    }
    return ipc::JsonText(json(shell_->add_resource(f)));
  }

  void changed(StoreFile& f) {
    {
      std::lock_guard lock(f.m);
      if (!f.auto_save) return;
      // The deadline is set only when no save is pending. Changes at 0 and 50 ms with a 100 ms
      // delay therefore give one save at 100 ms, not one postponed to 150 ms.
      if (!f.due) f.due = Clock::now() + *f.auto_save;
    }
    // Taking the saver's lock orders this wake-up after its scan, so it is never lost.
    { std::lock_guard lock(m_); }
    cv_.notify_all();
  }

  // Holds m_ except while writing, and takes each file's lock only briefly inside it. The lock
  // order is always m_ then f->m, and changed never holds both at once.
  void save_loop() {
    rt::set_thread_name("vorn-store");
    std::unique_lock lock(m_);
    while (!stop_) {
      std::optional<Clock::time_point> next;
      std::vector<std::shared_ptr<StoreFile>> ready;
      const auto now = Clock::now();
      for (auto& [p, f] : files_) {
        std::lock_guard fl(f->m);
        if (!f->due) continue;
        // Files whose deadline has passed are collected, and the earliest future deadline sets the
        // next wake-up.
        if (*f->due <= now)
          ready.push_back(f);
        else if (!next || *f->due < *next)
          next = f->due;
      }
      if (!ready.empty()) {
        // Saving happens with m_ released so commands and changed are not blocked by disk writes.
        // The loop then rescans, because new deadlines may have appeared.
        lock.unlock();
        for (auto& f : ready)
          if (auto st = f->save_now(); !st) log::warn(kStoreLog, "store not saved path={} error={}", f->path.string(), st.error());
        lock.lock();
        continue;
      }
      // A wake-up from changed, stop or a spurious wake just leads to another scan.
      if (next)
        cv_.wait_until(lock, *next);
      else
        cv_.wait(lock);
    }
  }

  Shell* shell_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  // Keyed by the full path string, so each file on disk has exactly one StoreFile shared by all
  // its resource ids.
  std::map<std::string, std::shared_ptr<StoreFile>> files_;
  std::thread saver_;
};

}  // namespace

std::unique_ptr<Plugin> store() { return std::make_unique<Store>(); }

}  // namespace vorn::webview::plugins
