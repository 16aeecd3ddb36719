// The git output parsers over arbitrary bytes. Two uses of one entry point:
//  - in test_git, a seeded mutation run over recorded outputs and a truncation property;
//  - as a libFuzzer target:
//      clang++ -std=c++20 -DVORN_FUZZER -fsanitize=fuzzer,address,undefined -Isrc tests/git/fuzz_parsers.cpp
//        src/modules/git/parser.cpp src/support/text.cpp $(pkg-config --libs icu-uc icu-i18n) -o fuzz_git_parsers
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/git/parser.hpp"

namespace {

void run_git_parsers(std::string_view in) {
  using namespace vorn::modules::git;
  (void)parse_porcelain_status(in);
  (void)first_output_line(in);
  (void)output_lines(in);
  (void)parse_log_output(in);
  (void)parse_shortstat(in);
  const size_t half = in.size() / 2;
  (void)parse_commit_files(in.substr(0, half), in.substr(half));
  (void)merge_branches(parse_branch_list(in, true), parse_worktree_list(in));
  (void)decode_file_version(in);
  (void)is_unborn_head_error(in);
}

}  // namespace

#ifdef VORN_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_git_parsers(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
#else
#include <gtest/gtest.h>

#include <random>

using namespace vorn::modules::git;
using namespace std::string_literals;

TEST(GitParsersFuzz, MutatedRecordedOutputs) {
  const std::string seeds[] = {
      "# branch.head main\0# branch.ab +1 -2\0" "1 .M N... 100644 100644 100644 aa bb src/a.ts\0"
      "2 R. N... 100644 100644 100644 aa bb R100 new\0old\0u UU N... 1 2 3 4 a b c f\0? n\0"s,
      "0123456789abcdef0123456789abcdef01234567\x1f" "A\x1f" "a@x\x1f" "1\x1f" "p q\x1f" "s\n 1 file changed\n"s,
      "M\0a\0R100\0o\0n\0" "1\t2\ta\0" "0\t0\t\0o\0n\0"s,
      "main\0*\nfeat\0 \nworktree /w\nHEAD 0123456789\nbranch refs/heads/feat\n\nbare\n"s,
  };
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string s = seeds[round % std::size(seeds)];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s.erase(at, 1 + rng() % 4); break;
        case 2: s.insert(at, 1, "\0 \t\n\x1f+-:/"[rng() % 10]); break;
        default: s.insert(at, s.substr(rng() % s.size(), rng() % 16)); break;
      }
    }
    run_git_parsers(s);
  }
}

// Output cut at the runner's cap keeps every record before the cut; only the last may change or go.
TEST(GitParsersFuzz, StatusCutAnywhereKeepsTheRecordsBefore) {
  std::string full;
  for (int i = 0; i < 30; ++i) {
    full += "1 .M N... 100644 100644 100644 aa bb dir/file " + std::to_string(i) + '\0';
    if (i % 5 == 0) full += "2 R. N... 100644 100644 100644 aa bb R90 moved " + std::to_string(i) + '\0' + "orig\0"s;
    if (i % 7 == 0) full += "? untracked " + std::to_string(i) + '\0';
  }
  const auto whole = parse_porcelain_status(full).files;
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    const auto part = parse_porcelain_status(std::string_view(full).substr(0, cut)).files;
    ASSERT_LE(part.size(), whole.size());
    for (size_t k = 0; k + 1 < part.size(); ++k) ASSERT_EQ(part[k], whole[k]) << "cut " << cut;
  }
}
#endif
