// Ignore files over arbitrary bytes. Two uses of one entry point:
//  - in test_fs, a seeded mutation run over real-looking ignore files, and a property: a file decides
//    as its lines do one by one, the last matching line winning;
//  - as the libFuzzer target fuzz_ignore: scripts/fuzz ignore [seconds].
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/fs/ignore.hpp"

namespace {

constexpr std::string_view kPaths[] = {"a", "a/b", "src/main.c", "build", "x/build/y.o", ".env", "a b", "#x",
                                       "!x", "d/e/f/g", "\xC3\xA9", "\xFF"};

void run_ignore_file(std::string_view text) {
  using namespace vorn::modules::fs;
  for (bool ci : {false, true}) {
    const auto f = IgnoreFile::parse(text, ci);
    for (auto p : kPaths)
      for (bool dir : {false, true}) (void)f.matched(p, dir);
  }
}

}  // namespace

#ifdef VORN_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_ignore_file(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
#else
#include <gtest/gtest.h>

#include <random>

namespace vorn::modules::fs {
namespace {

const std::string kSeeds[] = {
    "\xEF\xBB\xBF# comment\n*.log\n!keep.log\n/build/\ndocs/**/*.md\n\\#hash\n\\!bang\ntrail\\ \n",
    "[a-z]?.o\n[!x]*\n**/deep/**\n{a,b}\na/**/b/\n  \n\n!\n/\n\\\n[\n",
    "*.[ch]pp\n!*.hpp\nnode_modules\n.env*\nx/y/z\n*/\n**\n",
};

std::string mutate(std::mt19937& rng) {
  std::string s = kSeeds[rng() % std::size(kSeeds)];
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s[at] = static_cast<char>(rng()); break;
      case 1: s.erase(at, 1 + rng() % 4); break;
      case 2: s.insert(at, 1, "*?[]!/\\\n #{},"[rng() % 14]); break;
      default: s.insert(at, s.substr(rng() % s.size(), rng() % 16)); break;
    }
  }
  return s;
}

TEST(IgnoreFileFuzz, MutatedIgnoreFiles) {
  std::mt19937 rng(20241215);
  for (int round = 0; round < 3000; ++round) run_ignore_file(mutate(rng));
}

// The whole file decides as its lines do alone, read from the last one up.
TEST(IgnoreFileFuzz, FileDecidesAsItsLastMatchingLine) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const std::string text = mutate(rng);
    const auto whole = IgnoreFile::parse(text);
    std::vector<IgnoreFile> lines;
    size_t i = 0;
    bool first = true;
    while (i <= text.size()) {
      size_t nl = text.find('\n', i);
      if (nl == std::string::npos) nl = text.size();
      const std::string line = text.substr(i, nl - i);
      // A byte-order mark counts at the file's start only, so later lines are parsed as not first.
      lines.push_back(IgnoreFile::parse(first ? line : "\n" + line));
      first = false;
      i = nl + 1;
    }
    for (auto p : kPaths)
      for (bool dir : {false, true}) {
        IgnoreMatch expected = IgnoreMatch::None;
        for (size_t k = lines.size(); k-- > 0;)
          if (auto m = lines[k].matched(p, dir); m != IgnoreMatch::None) {
            expected = m;
            break;
          }
        ASSERT_EQ(whole.matched(p, dir), expected) << "file:\n" << text << "\npath " << p << (dir ? "/" : "");
      }
  }
}

}  // namespace
}  // namespace vorn::modules::fs
#endif
