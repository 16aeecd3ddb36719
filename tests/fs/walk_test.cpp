// The in-order walker: folders read ahead by helper threads change neither the entries nor their
// order, whatever ends the walk; the parallel walker's threads yield the cores to other work; and the
// record of the rule files a walk read outside its folders.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>

#include "modules/fs/search.hpp"
#include "modules/fs/walk.hpp"
#include "search_tree.hpp"

namespace vorn::modules::fs {
namespace {

// Every visit as "rel:kind", in order.
std::vector<std::string> visits(const std::filesystem::path& root, WalkOptions o,
                                const std::function<Visit(const WalkEntry&)>& decide, bool* budget_hit = nullptr) {
  std::vector<std::string> out;
  const WalkSummary sum = walk(root, o, [&](const WalkEntry& e) {
    out.push_back(std::string(e.rel) + ":" + std::to_string(static_cast<int>(e.kind)));
    return decide(e);
  });
  if (budget_hit) *budget_hit = sum.budget_hit;
  return out;
}

TEST(OrderedWalk, ReadAheadKeepsTheSequentialOrder) {
  test::IsolatedHome home;
  test::TempDir tmp;
  const auto repo = tmp.mkdir("repo");
  test::git(repo, {"init", "-q"});
  test::generate_tree(repo, {7, 1500, true, false});

  auto go_on = [](const WalkEntry&) { return Visit::Continue; };
  // Skips every folder named "src" and ends at the 400th entry that is a folder.
  size_t dirs = 0;
  auto skip_and_quit = [&](const WalkEntry& e) {
    if (e.kind == EntryKind::Dir && ++dirs == 400) return Visit::Quit;
    return e.name == "src" ? Visit::Skip : Visit::Continue;
  };
  struct Case {
    const char* name;
    std::optional<size_t> budget, max_depth;
    bool hidden;
    std::function<Visit(const WalkEntry&)> decide;
  };
  const Case cases[] = {
      {"whole tree", std::nullopt, std::nullopt, false, go_on},
      {"hidden entries, heavy folders", std::nullopt, std::nullopt, true, go_on},
      {"budget", 300, std::nullopt, false, go_on},
      {"depth", std::nullopt, 3, true, go_on},
      {"skip and quit", std::nullopt, std::nullopt, true, skip_and_quit},
  };
  for (const auto& c : cases) {
    WalkOptions o = search_walk_options();
    o.budget = c.budget;
    o.max_depth = c.max_depth;
    o.skip_hidden = !c.hidden;
    if (!c.hidden) o.filter = search_skip_dir_filter;
    bool hit_alone = false, hit_ahead = false;
    dirs = 0;
    const auto alone = visits(repo, o, c.decide, &hit_alone);
    for (size_t threads : {1, 3, 8}) {
      o.read_ahead = threads;
      dirs = 0;
      EXPECT_EQ(visits(repo, o, c.decide, &hit_ahead), alone) << c.name << ", " << threads << " readers";
      EXPECT_EQ(hit_ahead, hit_alone) << c.name;
    }
    EXPECT_GT(alone.size(), 50u) << c.name;
    EXPECT_EQ(hit_alone, c.budget.has_value()) << c.name;
  }
}

// A content search walks on every core for seconds; its threads must not take them from a shell
// that a person is typing into, nor lower the thread that asked for the walk.
TEST(ParallelWalk, WalksAtBackgroundPriorityAndLeavesTheCallerAsItWas) {
  test::TempDir tmp;
  for (int d = 0; d < 8; ++d)
    for (int f = 0; f < 10; ++f) tmp.write("tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "x\n");
  const int caller = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  std::mutex m;
  std::set<int> seen;
  size_t entries = 0;
  walk_parallel(tmp.path() / "tree", WalkOptions{}, 4, [&]() -> Visitor {
    return [&](const WalkEntry& e) {
      // The walk's root is announced by the caller before the threads start.
      if (e.depth == 0) return Visit::Continue;
      const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
      std::lock_guard lock(m);
      seen.insert(nice);
      ++entries;
      return Visit::Continue;
    };
  });
  EXPECT_EQ(entries, 88u);
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(*seen.begin(), 10) << "a walking thread ran at nice " << *seen.begin();
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), caller);
}

TEST(OrderedWalk, FoldersAreAnnouncedBeforeTheyAreRead) {
  test::TempDir tmp;
  tmp.write("a/b/c.txt", "");
  tmp.write("d/e.txt", "");
  std::mutex m;
  std::vector<std::string> announced;
  WalkOptions o = search_walk_options();
  o.read_ahead = 2;
  o.before_read = [&](const std::string& abs) {
    std::lock_guard lock(m);
    announced.push_back(abs);
  };
  const auto seen = visits(tmp.path(), o, [](const WalkEntry&) { return Visit::Continue; });
  EXPECT_EQ(seen.size(), 6u);
  std::sort(announced.begin(), announced.end());
  const std::string r = tmp.path().string();
  EXPECT_EQ(announced, (std::vector<std::string>{r, r + "/a", r + "/a/b", r + "/d"}));
}

TEST(IgnoreSources, EveryFileReadOutsideTheWalkIsStamped) {
  test::IsolatedHome home;
  test::TempDir tmp;
  tmp.write(".ignore", "*.log\n");
  const auto repo = tmp.mkdir("repo");
  test::git(repo, {"init", "-q"});
  // A parent's ignore file, a marker looked for above the root, the repository's exclude file and the
  // global excludes file: each change is seen.
  const std::pair<std::filesystem::path, std::string> changes[] = {
      {tmp / ".ignore", "*.tmp\n"},
      {tmp / ".jj", ""},
      {repo / ".git/info/exclude", "*.md\n"},
      {home.home() / ".config/git/ignore", "*.rs\n"},
  };
  for (const auto& [file, text] : changes) {
    const auto sources = std::make_shared<RuleSources>();
    (void)IgnoreRules::for_root(IgnoreConfig{}, repo, sources);
    EXPECT_TRUE(sources->unchanged()) << file;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    EXPECT_FALSE(sources->unchanged()) << file;
  }
  EXPECT_TRUE(IgnoreRules::for_root(IgnoreConfig{}, repo)->ignored("x.tmp", false));
}

}  // namespace
}  // namespace vorn::modules::fs
