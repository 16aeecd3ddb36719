// The kept candidate lists of fs_search: reused per root and setting, and made anew after a change
// under the root (once its notification is handled), a change to a rule file outside the root, or
// a new folder in the root's place.
#include <gtest/gtest.h>

#include <fstream>

#include "fs_fixture.hpp"
#include "modules/fs/candidates.hpp"

namespace vorn::modules::fs {
namespace {

using ipc::json;
namespace stdfs = std::filesystem;
using std::chrono::seconds;

class KeptCandidates : public ::testing::Test {
 protected:
  CandidateCache& cache = CandidateCache::shared();

  std::string root() const { return (tmp / "root").string(); }
  CandidateCache::Key key(bool hidden = false) const { return {root(), hidden}; }

  // The relative paths fs_search answers for a query.
  std::set<std::string> found(const std::string& query, bool hidden = false) {
    const json j = fs.value("fs_search", {{"root", root()}, {"query", query}, {"showHidden", hidden}});
    std::set<std::string> out;
    for (const auto& h : j["hits"]) out.insert(h["rel"].get<std::string>());
    return out;
  }

  // The answer of a list that is kept once made: a change's later notifications (a new file's
  // write after its creation) may end the first lists made after it.
  std::set<std::string> found_kept(const std::string& query) {
    std::set<std::string> out = found(query);
    for (int i = 0; i < 20 && !cache.holds(key()); ++i) out = found(query);
    EXPECT_TRUE(cache.holds(key()));
    return out;
  }
  bool watches(const std::string& rel) const { return cache.watches((tmp / rel).string()); }

  // Makes a change and waits until a notification has ended the list kept for the key.
  void change_and_wait(const std::function<void()>& change, bool hidden = false) {
    // A late notification of an earlier change may have ended the list already: walk again.
    for (int i = 0; i < 20 && !cache.holds(key(hidden)); ++i) found(".", hidden);
    ASSERT_TRUE(cache.holds(key(hidden)));
    uint64_t seen = cache.notifications();
    change();
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (cache.holds(key(hidden))) {
      ASSERT_TRUE(cache.wait_notifications(seen, deadline)) << "no notification ended the list";
      seen = cache.notifications();
    }
  }

  test::TempDir tmp;
  test::FsApp fs;
};

TEST_F(KeptCandidates, OneListPerRootAndSetting) {
  int builds = 0;
  auto build = [&](const CandidateCache::BeforeRead&, const std::shared_ptr<RuleSources>&) {
    ++builds;
    return CandidateList{{{"x", false}}, false};
  };
  const CandidateCache::Key one{tmp.mkdir("one").string(), false}, two{tmp.mkdir("two").string(), false};
  const auto first = cache.get(one, build);
  EXPECT_EQ(cache.get(one, build), first);
  EXPECT_EQ(builds, 1);
  cache.get({one.root, true}, build);
  cache.get(two, build);
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(cache.get(one, build), first);
  EXPECT_EQ(builds, 3);

  // Through the command: each root and setting answers from its own walk, in turn.
  tmp.write("root/a.txt", "");
  tmp.write("root/.hidden/h.txt", "");
  tmp.write("other/b.txt", "");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(found("txt"), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(found("txt", true), (std::set<std::string>{".hidden/h.txt", "a.txt"}));
    const json other = fs.value("fs_search", {{"root", (tmp / "other").string()}, {"query", "txt"}});
    ASSERT_EQ(other["hits"].size(), 1u);
    EXPECT_EQ(other["hits"][0]["rel"], "b.txt");
  }
}

TEST_F(KeptCandidates, ChangesUnderTheRootShowInTheNextQuery) {
  tmp.write("root/src/deep/one.rs", "");
  tmp.write("root/keep.rs", "");
  EXPECT_EQ(found("rs"), (std::set<std::string>{"keep.rs", "src/deep/one.rs"}));

  change_and_wait([&] { tmp.write("root/src/deep/two.rs", ""); });
  EXPECT_EQ(found("rs"), (std::set<std::string>{"keep.rs", "src/deep/one.rs", "src/deep/two.rs"}));

  change_and_wait([&] { stdfs::remove(tmp / "root/src/deep/one.rs"); });
  EXPECT_EQ(found("rs"), (std::set<std::string>{"keep.rs", "src/deep/two.rs"}));

  // A new folder brings its contents; a renamed one its new name.
  change_and_wait([&] {
    stdfs::create_directories(tmp / "new.tmp");
    std::ofstream(tmp / "new.tmp/three.rs") << "";
    stdfs::rename(tmp / "new.tmp", tmp / "root/lib");
  });
  EXPECT_EQ(found("rs"), (std::set<std::string>{"keep.rs", "lib/three.rs", "src/deep/two.rs"}));
  change_and_wait([&] { stdfs::rename(tmp / "root/src", tmp / "root/core"); });
  EXPECT_EQ(found("rs"), (std::set<std::string>{"core/deep/two.rs", "keep.rs", "lib/three.rs"}));

  // An ignore file in a walked folder, changed in place.
  tmp.write("root/.ignore", "");
  found("rs");
  change_and_wait([&] { std::ofstream(tmp / "root/.ignore") << "lib/\n"; });
  EXPECT_EQ(found("rs"), (std::set<std::string>{"core/deep/two.rs", "keep.rs"}));
}

TEST_F(KeptCandidates, RuleFilesOutsideTheRootAreCheckedOnEveryQuery) {
  const auto repo = tmp.mkdir("root");
  test::git(repo, {"init", "-q"});
  tmp.write("root/main.c", "");
  tmp.write("root/notes.md", "");
  tmp.write("root/util.py", "");
  EXPECT_EQ(found("."), (std::set<std::string>{"main.c", "notes.md", "util.py"}));
  // No watched folder changes, so no notification: the kept list is checked against its sources.
  std::ofstream(tmp / ".ignore") << "*.md\n";
  EXPECT_EQ(found("."), (std::set<std::string>{"main.c", "util.py"}));
  std::ofstream(repo / ".git/info/exclude") << "*.py\n";
  EXPECT_EQ(found("."), (std::set<std::string>{"main.c"}));
  stdfs::create_directories(fs.home.home() / ".config/git");
  std::ofstream(fs.home.home() / ".config/git/ignore") << "*.c\n";
  EXPECT_TRUE(found(".").empty());
}

TEST_F(KeptCandidates, ANewFolderInTheRootsPlaceIsWalked) {
  tmp.write("p/root/old.txt", "");
  const std::string r = (tmp / "p/root").string();
  auto rels = [&] {
    std::set<std::string> out;
    const json j = fs.value("fs_search", {{"root", r}, {"query", "txt"}});
    for (const auto& h : j["hits"]) out.insert(h["rel"].get<std::string>());
    return out;
  };
  EXPECT_EQ(rels(), (std::set<std::string>{"old.txt"}));
  // The root's parent moves away, which no watch of the root's folders sees, and a new folder takes
  // the root's path.
  stdfs::rename(tmp / "p", tmp / "q");
  tmp.write("p/root/new.txt", "");
  EXPECT_EQ(rels(), (std::set<std::string>{"new.txt"}));
}

// After a change the list is made again from folders that kept their watches meanwhile; one that
// was replaced in between is watched anew, and one the new walk leaves out loses its watch.
TEST_F(KeptCandidates, FoldersKeepTheirWatchesBetweenListsOnlyWhileTheyAreTheSame) {
  tmp.write("root/a/x.rs", "");
  tmp.write("root/b/y.rs", "");
  EXPECT_EQ(found_kept("rs"), (std::set<std::string>{"a/x.rs", "b/y.rs"}));
  for (const char* rel : {"root", "root/a", "root/b"}) EXPECT_TRUE(watches(rel)) << rel;

  change_and_wait([&] { tmp.write("root/top.rs", ""); });
  // No list reads root/a now; it moves away (its watch ends) and a new folder takes its path.
  uint64_t seen = cache.notifications();
  stdfs::rename(tmp / "root/a", tmp / "gone");
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (cache.notifications() < seen + 2) {
    ASSERT_TRUE(cache.wait_notifications(cache.notifications(), deadline)) << "the move was not seen";
  }
  tmp.write("root/a/new.rs", "");
  EXPECT_EQ(found("rs"), (std::set<std::string>{"a/new.rs", "b/y.rs", "top.rs"}));
  change_and_wait([&] { tmp.write("root/a/more.rs", ""); });
  EXPECT_EQ(found("rs"), (std::set<std::string>{"a/more.rs", "a/new.rs", "b/y.rs", "top.rs"}));

  change_and_wait([&] { std::ofstream(tmp / "root/.ignore") << "b/\n"; });
  EXPECT_EQ(found_kept("rs"), (std::set<std::string>{"a/more.rs", "a/new.rs", "top.rs"}));
  EXPECT_TRUE(watches("root"));
  EXPECT_TRUE(watches("root/a"));
  EXPECT_FALSE(watches("root/b"));
}

// A notification that ends a list while it is being made (often a late one of the change that
// ended the list before) leaves the folders the walk read watched, for the list made next.
TEST_F(KeptCandidates, AListEndedWhileItIsMadeLeavesItsFoldersWatched) {
  tmp.write("root/a/x.rs", "");
  EXPECT_EQ(found_kept("rs"), (std::set<std::string>{"a/x.rs"}));
  change_and_wait([&] { tmp.write("root/top.rs", ""); });

  auto build = [&](const CandidateCache::BeforeRead& before_read, const std::shared_ptr<RuleSources>&) {
    before_read(root());
    before_read((tmp / "root/a").string());
    const uint64_t seen = cache.notifications();
    tmp.write("root/late.rs", "");
    EXPECT_TRUE(cache.wait_notifications(seen, std::chrono::steady_clock::now() + seconds(30)));
    return CandidateList{{{"a/x.rs", false}, {"top.rs", false}}, false};
  };
  cache.get(key(), build);
  EXPECT_FALSE(cache.holds(key()));
  EXPECT_TRUE(watches("root"));
  EXPECT_TRUE(watches("root/a"));
  EXPECT_EQ(found_kept("rs"), (std::set<std::string>{"a/x.rs", "late.rs", "top.rs"}));
}

}  // namespace
}  // namespace vorn::modules::fs
