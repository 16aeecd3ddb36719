// Content hits on seeded generated trees against rg --json with the same pattern, globs and case.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "lib/assembly.hpp"
#include "modules/fs/grep.hpp"
#include "search_tree.hpp"
#include "support/text.hpp"

namespace vorn::modules::fs {
namespace {

using ipc::json;

// One comparison case: a pattern, whether case is ignored, the globs passed to fs_grep, and the
// endings used to filter rg's output in their place.
struct Query {
  const char* pattern;
  bool caseless;
  std::vector<std::string> globs;
  // rg's --glob also admits hidden and ignored files, so its hits are filtered by these endings instead.
  std::vector<std::string> endings = {};
};

using HitSet = std::set<std::tuple<std::string, uint64_t, std::string>>;

class GrepDiff : public ::testing::TestWithParam<unsigned> {
 protected:
  // The suite is skipped when rg is absent. Each seed builds its own tree inside a fresh git
  // repository.
  void SetUp() override {
    if (!proc::find_executable("rg")) GTEST_SKIP() << "rg is not installed";
    lib::register_states(app, {});
    repo = tmp.mkdir("repo");
    test::git(repo, {"init", "-q"});
    // Excluding *.md through info/exclude checks that both tools honour the repository's own
    // exclude file.
    std::ofstream(repo / ".git/info/exclude") << "*.md\n";
    test::generate_tree(repo, {GetParam(), 700, true, true});
  }

  HitSet ours(const Query& q) {
    // maxResults 2000 together with the truncated check below ensures the whole hit set is
    // compared, not a cut prefix.
    json args = {{"pattern", q.pattern}, {"root", repo.string()}, {"caseInsensitive", q.caseless}, {"maxResults", 2000}};
    if (!q.globs.empty()) args["glob"] = q.globs;
    auto a = test::call(app, "fs_grep", args);
    EXPECT_TRUE(a.ok) << a.body;
    if (!a.ok) return {};
    const json j = json::parse(a.body);
    EXPECT_EQ(j["truncated"], false) << q.pattern;
    HitSet out;
    for (const auto& h : j["hits"]) out.emplace(h["rel"], h["line"], h["text"]);
    return out;
  }

  HitSet theirs(const Query& q) {
    // --no-config keeps any user rg configuration out of the comparison. Globs are never given to
    // rg; q.endings filters its hits instead.
    std::vector<std::string> args = {"--json", "--no-config", "--no-messages"};
    if (q.caseless) args.push_back("-i");
    args.insert(args.end(), {"-e", q.pattern, "."});
    const std::string out = test::run_out(repo, "rg", args);
    HitSet hits;
    for (const auto& line : test::split_set(out, '\n')) {
      const json j = json::parse(line);
      // Only "match" events carry hits; the other event types in the stream are skipped.
      if (j["type"] != "match") continue;
      const json& d = j["data"];
      std::string rel = d["path"]["text"];
      // rg is run on "." from inside the repository, so its paths start with "./", which fs_grep's
      // rel does not.
      if (rel.rfind("./", 0) == 0) rel = rel.substr(2);
      if (!q.endings.empty() &&
          std::none_of(q.endings.begin(), q.endings.end(), [&](const std::string& e) { return text::ends_with(rel, e); }))
        continue;
      std::string text = d["lines"]["text"];
      // rg includes the line's terminating feed in its text, while fs_grep's text stops before it;
      // a carriage return stays in both.
      if (!text.empty() && text.back() == '\n') text.pop_back();
      hits.emplace(rel, d["line_number"].get<uint64_t>(), text);
    }
    return hits;
  }

  test::IsolatedHome home;
  test::TempDir tmp;
  std::filesystem::path repo;
  ipc::App app;
};

TEST_P(GrepDiff, HitsAgreeWithRg) {
  const Query queries[] = {
      {"foo", false, {}},
      {"FOO", true, {}},
      {"\\bfoo\\b", true, {}},
      {"\\bfo+\\w*", false, {}},
      {"^\\s+return", false, {}},
      {"[0-9]{3}", false, {}},
      {"\\d+$", false, {}},
      {"über", true, {}},
      {"\\w+γ", false, {}},
      {"a.c", false, {}},
      {"end\\.\\r?$", false, {}},
      {"tab\\there", false, {}},
      {"bar", false, {"*.ts", "*.tsx"}, {".ts", ".tsx"}},
      {"foo", true, {"**/*.txt"}, {".txt"}},
      {"x1", false, {"*.{rs,json}"}, {".rs", ".json"}},
  };
  for (const auto& q : queries) {
    const HitSet a = ours(q), b = theirs(q);
    // rg must find something, so that two empty sets cannot agree trivially.
    EXPECT_FALSE(b.empty()) << q.pattern;
    std::vector<std::tuple<std::string, uint64_t, std::string>> only_ours, only_theirs;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_ours));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_theirs));
    // At most five differing hits per side are printed, to keep failure output short.
    auto show = [](const auto& v) {
      std::string s;
      for (size_t i = 0; i < std::min<size_t>(v.size(), 5); ++i)
        s += "  " + std::get<0>(v[i]) + ":" + std::to_string(std::get<1>(v[i])) + ": " + std::get<2>(v[i]) + "\n";
      return s;
    };
    EXPECT_TRUE(only_ours.empty() && only_theirs.empty())
        << q.pattern << "\nonly ours (" << only_ours.size() << "):\n" << show(only_ours) << "only rg ("
        << only_theirs.size() << "):\n" << show(only_theirs);
  }
}

// Two seeds give two different generated trees for every query.
INSTANTIATE_TEST_SUITE_P(Seeds, GrepDiff, ::testing::Values(7u, 8u));

}  // namespace
}  // namespace vorn::modules::fs
