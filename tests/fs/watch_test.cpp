// Folder watches: batching on a driven clock, and real inotify watches through the dispatcher.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "fs_fixture.hpp"
#include "modules/fs/watch.hpp"
#include "modules/workspace/registry.hpp"

namespace vorn::modules::fs {
namespace {

namespace stdfs = std::filesystem;
using ipc::json;
using platform::WatchChannel;
using platform::WatchError;
using platform::WatchItem;
using platform::WatchNotification;
using Clock = DebounceIo::Clock;
using std::chrono::milliseconds;

// A channel whose items arrive at scripted times; waiting moves the clock instead of sleeping.
struct ScriptedChannel {
  // Items queued in time order, each with its offset from start; recv looks only at the front.
  std::deque<std::pair<milliseconds, WatchItem>> items;
  Clock::time_point start{};
  // Declared after start, which it copies; the clock moves only forward, through recv.
  Clock::time_point now = start;
  // Each emitted batch, with its time as an offset from start.
  std::vector<std::pair<milliseconds, std::vector<std::string>>> emitted;

  DebounceIo io() {
    DebounceIo io;
    io.now = [this] { return now; };
    // With nothing queued, a wait without a deadline answers Closed, which lets fs_watch_debounce
    // return, and a wait with one jumps the clock to the deadline and times out. An item due after
    // the deadline also times out at the deadline and stays queued; otherwise the clock jumps to
    // the item's time and the item is handed out.
    io.recv = [this](WatchItem& out, std::optional<Clock::time_point> deadline) {
      if (items.empty()) {
        if (!deadline) return WatchChannel::Status::Closed;
        // max keeps the clock from going back when the deadline has already passed.
        now = std::max(now, *deadline);
        return WatchChannel::Status::Timeout;
      }
      const auto at = start + items.front().first;
      if (deadline && at > *deadline) {
        now = std::max(now, *deadline);
        return WatchChannel::Status::Timeout;
      }
      now = std::max(now, at);
      out = std::move(items.front().second);
      items.pop_front();
      return WatchChannel::Status::Item;
    };
    io.emit = [this](std::vector<std::string> paths) {
      emitted.emplace_back(std::chrono::duration_cast<milliseconds>(now - start), std::move(paths));
    };
    return io;
  }
  // Times must be added in rising order, because recv takes only the front item.
  void at(int ms, WatchItem item) { items.emplace_back(milliseconds(ms), std::move(item)); }
};

// Wraps one path as a notification of the given kind, Modify by default.
WatchItem change(const std::string& path, WatchNotification::Kind kind = WatchNotification::Kind::Modify) {
  return WatchNotification{kind, {path}};
}

TEST(WatchBatching, QuietTimeAndCap) {
  {
    ScriptedChannel ch;
    ch.at(0, change("/w/a"));
    ch.at(50, change("/w/b"));
    ch.at(60, change("/w/a"));
    fs_watch_debounce(ch.io());
    ASSERT_EQ(ch.emitted.size(), 1u);
    // Changes come at 0, 50 and 60 ms, so the last change plus 150 ms of quiet gives 210; /w/a,
    // changed twice, is sent once.
    EXPECT_EQ(ch.emitted[0].first, milliseconds(210)) << "150 ms after the last change";
    EXPECT_EQ(ch.emitted[0].second, (std::vector<std::string>{"/w/a", "/w/b"})) << "each path once";
  }
  {
    // A change every 100 ms for 3 s: about one event a second.
    ScriptedChannel ch;
    // Quiet never comes, so the expected times show a cap. The first batch goes at 1000 ms with
    // changes 0 through 1000 (11 paths), the next at 2100 with 1100 through 2100, and the last at
    // 3050, which is 150 ms after the final change at 2900.
    for (int t = 0; t < 3000; t += 100) ch.at(t, change("/w/f" + std::to_string(t)));
    fs_watch_debounce(ch.io());
    ASSERT_EQ(ch.emitted.size(), 3u);
    EXPECT_EQ(ch.emitted[0].first, milliseconds(1000));
    EXPECT_EQ(ch.emitted[0].second.size(), 11u);
    EXPECT_EQ(ch.emitted[1].first, milliseconds(2100));
    EXPECT_EQ(ch.emitted[2].first, milliseconds(3050));
  }
  {
    // Opens and reads, and watcher errors, add nothing; an empty batch is not sent.
    ScriptedChannel ch;
    ch.at(0, change("/w/read", WatchNotification::Kind::Access));
    // Only the remove at 500 ms counts; the access and the error would have made an empty batch.
    ch.at(10, WatchError{"overflow"});
    ch.at(500, change("/w/x", WatchNotification::Kind::Remove));
    fs_watch_debounce(ch.io());
    ASSERT_EQ(ch.emitted.size(), 1u);
    EXPECT_EQ(ch.emitted[0].second, std::vector<std::string>{"/w/x"});
  }
}

TEST(WatchBatching, DisplayFormOfSharePaths) {
  test::TempDir dir;
  // Paths under VORN_WSL_ROOT are reported under //wsl.localhost, with the rest of the path kept.
  test::ScopedEnv root("VORN_WSL_ROOT", dir.path().string());
  std::set<std::string> batch;
  fs_watch_collect_paths(WatchNotification{WatchNotification::Kind::Create, {dir / "Ubuntu/home/ana/x"}}, batch);
  EXPECT_EQ(batch, std::set<std::string>{"//wsl.localhost/Ubuntu/home/ana/x"});
}

class Watches : public ::testing::Test {
 protected:
  // Only folders under an authorized root are watched, so the temporary folder is authorized
  // first; the folder named outside in later tests never is.
  void SetUp() override {
    auto& registry = app.app.must_state<workspace::WorkspaceRegistry>();
    ASSERT_TRUE(registry.authorize_root(dir.path()).ok());
  }
  FsWatchState& state() { return app.app.must_state<FsWatchState>(); }
  // The answer holds one entry for each requested path.
  json add(const json& paths) {
    json answer = app.value("fs_watch_add", {{"paths", paths}});
    EXPECT_TRUE(answer.is_array() && answer.size() == paths.size()) << answer;
    return answer;
  }
  // Removing answers null, even for a path that was never watched.
  void remove(const json& paths) { EXPECT_EQ(app.value("fs_watch_remove", {{"paths", paths}}), nullptr); }

  // Changed paths reported since the last call, up to and including the batch naming `until`.
  std::set<std::string> changes_until(const stdfs::path& until) {
    // consumed_ marks the first event not yet returned, so each call starts where the last one
    // stopped.
    std::set<std::string> got;
    // Waits until an unconsumed event names until.
    const bool seen = app.events->wait_for_event([&](const std::vector<test::RecordingSink::Event>& evs) {
      for (size_t i = consumed_; i < evs.size(); ++i)
        for (const auto& p : evs[i].payload["paths"])
          if (p == until.string()) return true;
      return false;
    });
    EXPECT_TRUE(seen) << "no event for " << until;
    const auto evs = app.events->events();
    // Gathers every path from the unconsumed events up to and including the first event naming
    // until; later events stay for the next call.
    for (; consumed_ < evs.size(); ++consumed_) {
      EXPECT_EQ(evs[consumed_].name, "fs:changed");
      bool last = false;
      for (const auto& p : evs[consumed_].payload["paths"]) {
        got.insert(p.get<std::string>());
        last = last || p == until.string();
      }
      // consumed_ is advanced here as well, because break skips the loop's own increment.
      if (last) {
        ++consumed_;
        break;
      }
    }
    return got;
  }

  test::FsApp app;
  test::TempDir dir;
  size_t consumed_ = 0;
};

TEST_F(Watches, ChangesArriveInBatches) {
  const auto w = dir.mkdir("w");
  const auto sub = dir.mkdir("w/sub");
  const auto readme = dir.write("w/read-only-use.txt", "r");
  add({w.string()});
  ASSERT_TRUE(state().is_watching(w));

  // The write and the append may be merged into one batch or split over several, so each check
  // gathers everything up to the batch that names its marker path.
  dir.write("w/new.txt", "1");
  std::ofstream(w / "new.txt", std::ios::app) << "more";
  auto got = changes_until(w / "new.txt");
  EXPECT_TRUE(got.count((w / "new.txt").string()));

  stdfs::rename(w / "new.txt", w / "renamed.txt");
  got = changes_until(w / "renamed.txt");
  EXPECT_TRUE(got.count((w / "new.txt").string())) << "a rename reports the old and the new path";

  // Neither a read nor a change one level down is reported.
  { std::ifstream(readme).get(); }
  dir.write("w/sub/deep.txt", "x");
  // The removal comes last, so its batch follows anything the read or the deeper write could have
  // caused, which is what lets the two absences be checked.
  stdfs::remove(w / "renamed.txt");
  got = changes_until(w / "renamed.txt");
  EXPECT_FALSE(got.count(readme.string()));
  EXPECT_FALSE(got.count((sub / "deep.txt").string()));
}

TEST_F(Watches, UseCountsPerCanonicalPath) {
  const auto w = dir.mkdir("w");
  stdfs::create_directory_symlink(w, dir / "alias");
  add({w.string(), (dir / "alias").string()});
  EXPECT_EQ(state().count(w), 2u) << "two spellings of one folder share a count";
  // w/. is a third spelling of the same folder.
  add({(dir / "w/.").string()});
  EXPECT_EQ(state().count(w), 3u);
  remove({w.string()});
  remove({(dir / "alias").string()});
  // Three adds against two removes leave one use, so the watch stays.
  EXPECT_TRUE(state().is_watching(w));
  remove({w.string()});
  EXPECT_FALSE(state().is_watching(w));
  EXPECT_EQ(state().count(w), 0u);
  remove({(dir / "never").string()});

  // Never watched: files, missing folders, skipped names, folders outside every root.
  const auto f = dir.write("f.txt", "");
  const auto nm = dir.mkdir("node_modules");
  const auto git = dir.mkdir(".git");
  test::TempDir outside;
  // Each of these stays unwatched: a file, a missing path, node_modules, .git, and a folder
  // outside the authorized root.
  add({f.string(), (dir / "missing").string(), nm.string(), git.string(), outside.path().string()});
  for (const auto& p : {f, nm, git, outside.path()}) EXPECT_EQ(state().count(p), 0u) << p;
  const auto build = dir.mkdir("Build");
  add({build.string()});
  EXPECT_TRUE(state().is_watching(build)) << "the skip list is case-sensitive";
}

// The answer tells the explorer which folders it must keep current itself, and under which name the
// events of the others come (a folder through a link is reported by its canonical path).
TEST_F(Watches, AnswerNamesTheFolderEventsWillNameOrNull) {
  const auto w = dir.mkdir("w");
  stdfs::create_directory_symlink(w, dir / "alias");
  const auto nm = dir.mkdir("w/node_modules");
  const auto f = dir.write("f.txt", "");
  test::TempDir outside;
  // Both spellings answer w's path, the name that events will use; the skipped folder, the file,
  // the missing path and the outside folder answer null.
  const json answer = add({(dir / "alias").string(), w.string(), nm.string(), f.string(), (dir / "missing").string(),
                           outside.path().string()});
  EXPECT_EQ(answer, json::array({w.string(), w.string(), nullptr, nullptr, nullptr, nullptr}));
  EXPECT_EQ(add({nm.string()}), json::array({nullptr})) << "nothing to watch answers all null";
}

TEST_F(Watches, RemovedFolderEndsItsWatchAndCanComeBack) {
  const auto w = dir.mkdir("w");
  dir.write("w/a/b.txt", "x");
  add({w.string()});
  // Deleting the watched folder reports paths under it, such as w/a, and drops the watch.
  stdfs::remove_all(w);  // as an outside rm -rf does
  const auto got = changes_until(w);
  EXPECT_TRUE(got.count((w / "a").string()));
  EXPECT_FALSE(state().is_watching(w));

  // Shown again: the folder now at that path is watched, under the same count.
  dir.mkdir("w");
  add({w.string()});
  EXPECT_TRUE(state().is_watching(w));
  // The count is 2 because the first add's use survives the folder's removal and the new add adds
  // one, so two removes are needed to end the watch.
  EXPECT_EQ(state().count(w), 2u);
  dir.write("w/again.txt", "x");
  EXPECT_TRUE(changes_until(w / "again.txt").count((w / "again.txt").string()));
  remove({w.string()});
  remove({w.string()});
  EXPECT_FALSE(state().is_watching(w));
}

}  // namespace
}  // namespace vorn::modules::fs
