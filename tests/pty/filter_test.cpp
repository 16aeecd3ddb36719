// The device-attribute filter and the OSC scanner with the agent watcher, as tables and in pieces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/pty/agent_signal.hpp"
#include "modules/pty/da_filter.hpp"
#include "pty/pty_fixture.hpp"

namespace vorn::modules::pty {
namespace {

// Gathers the result of a run: out is the text passed through and answers holds the replies the
// filter made to the queries it took out.
struct Filtered {
  std::string out, answers;
};

// Feeds the reads one after another through one filter.
Filtered run_filter(const std::vector<std::string>& reads) {
  // A single filter serves every read, so state carries between them: "\x1b" followed by "[c" is
  // still answered, as the "split query" case shows.
  DaFilter f;
  Filtered r;
  for (const auto& read : reads) {
    std::string out;
    // Each read gets a fresh out string that is then appended, while answers accumulate directly
    // in r.answers.
    f.filter(read, out, r.answers);
    r.out += out;
  }
  return r;
}

struct DaCase {
  const char* name;
  std::vector<std::string> reads;
  std::string out, answers;
};

TEST(DaFilter, AnswersQueriesOnlyAtTheStart) {
  // Each case lists the reads, the expected passed-through text and the expected answers. In
  // "cursor position once" the first ESC[6n is answered with ESC[1;1R and the second passes
  // through. In "after output", "$ " ahead of ESC[c makes the query pass.
  const std::vector<DaCase> cases = {
      {"primary", {"\x1b[c"}, "", "\x1b[?1;2c"},
      {"primary 0", {"\x1b[0c"}, "", "\x1b[?1;2c"},
      {"primary 1", {"\x1b[1c"}, "", "\x1b[?1;2c"},
      {"secondary", {"\x1b[>c"}, "", "\x1b[>0;276;0c"},
      {"secondary 0", {"\x1b[>0c"}, "", "\x1b[>0;276;0c"},
      {"tertiary is swallowed", {"\x1b[=c"}, "", ""},
      {"a response passes", {"\x1b[?1;2c"}, "\x1b[?1;2c", ""},
      {"parameters with ; pass", {"\x1b[1;2c"}, "\x1b[1;2c", ""},
      {"other first byte passes", {"\x1b[xc"}, "\x1b[xc", ""},
      {"cursor position", {"\x1b[6n"}, "", "\x1b[1;1R"},
      {"cursor position once", {"\x1b[6n", "\x1b[6n"}, "\x1b[6n", "\x1b[1;1R"},
      {"text first: query passes", {"hi\x1b[6n"}, "hi\x1b[6n", ""},
      {"after output: passes", {"$ ", "\x1b[c"}, "$ \x1b[c", ""},
      {"split query", {"\x1b", "[c"}, "", "\x1b[?1;2c"},
      {"split in the middle", {"\x1b[", ">", "c"}, "", "\x1b[>0;276;0c"},
      {"other sequences pass", {"\x1b[31mred\x1b[0m"}, "\x1b[31mred\x1b[0m", ""},
      {"a lone escape first counts as output", {"\x1b\x1b[c"}, "\x1b\x1b[c", ""},
      {"escape then letter", {"\x1b" "7x"}, "\x1b" "7x", ""},
      {"plain", {"hello"}, "hello", ""},
  };
  for (const auto& c : cases) {
    auto r = run_filter(c.reads);
    // The case name is streamed into the failure message so a broken row can be identified.
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.answers, c.answers) << c.name;
  }
}

TEST(DaFilter, OverlongSequencePassesUnchanged) {
  // 300 parameter digits make the sequence overlong; the test expects it back byte for byte and no
  // answer.
  const std::string seq = "\x1b[" + std::string(300, '1') + "c";
  auto r = run_filter({seq});
  EXPECT_EQ(r.out, seq);
  EXPECT_EQ(r.answers, "");
}

TEST(DaFilter, EverySplitOfAStreamGivesTheSameResult) {
  // The three leading queries are answered. After "prompt$ ", the later ESC[c and ESC[6n pass
  // through, as do the SGR sequences, ESC 7 and the lone ESC in front of ESC[m.
  const std::string stream = "\x1b[c\x1b[>c\x1b[6nprompt$ \x1b[c\x1b[6n\x1b[31mX\x1b" "7\x1b\x1b[m" "done";
  const auto whole = run_filter({stream});
  EXPECT_EQ(whole.answers, "\x1b[?1;2c\x1b[>0;276;0c\x1b[1;1R");
  // Cuts run from 1 to size-1, so both reads are non-empty; every result must match the unsplit
  // run.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    auto split = run_filter({stream.substr(0, cut), stream.substr(cut)});
    // A cut right after the first answered queries changes nothing: the chunk there is empty.
    EXPECT_EQ(split.out, whole.out) << "cut at " << cut;
    EXPECT_EQ(split.answers, whole.answers) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  // One read per byte is the finest split possible.
  for (char c : stream) bytes.emplace_back(1, c);
  auto single = run_filter(bytes);
  EXPECT_EQ(single.out, whole.out);
  EXPECT_EQ(single.answers, whole.answers);
}

// The watcher's signals as "kind" or "kind:agent".

std::vector<std::string> watch(const std::vector<std::string>& reads, AgentActivityWatcher* w = nullptr) {
  // Used when the caller passes no watcher; it carries the bench's key, so mark() payloads count.
  AgentActivityWatcher local{std::string(test::PtyBench::kMarkKey)};
  AgentActivityWatcher& watcher = w ? *w : local;
  std::vector<std::string> got;
  // Formats each signal as "kind", or "kind:agent" when an agent is named.
  auto emit = [&](std::string_view kind, std::optional<std::string_view> agent) {
    got.push_back(std::string(kind) + (agent ? ":" + std::string(*agent) : ""));
  };
  // All reads go through the same watcher, so a sequence split across reads and the active agent
  // carry over.
  for (const auto& r : reads) watcher.scan(r, emit);
  return got;
}

std::string osc(const std::string& payload, bool st = false) {
  // Ends the sequence with BEL by default, or with ST (ESC backslash) when st is true.
  return "\x1b]" + payload + (st ? "\x1b\\" : "\x07");
}

// A command mark of the shell's integration, with the session's key.
std::string mark(const std::string& payload, bool st = false) {
  // Builds ESC ]133;<key>;<payload>, matching the marks a keyed session's integration writes.
  return osc("133;" + std::string(test::PtyBench::kMarkKey) + ";" + payload, st);
}

TEST(AgentWatcher, SignalsFollowTheStateMachine) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    V signals;
  };
  // Some rows turn on state. In "second C keeps the agent", codex is active, so a later C naming
  // claude emits nothing. In "idle working starts only", a working notice while idle yields only
  // started. OSC 9 signals attention only while an agent is active.
  const std::vector<Case> cases = {
      {"command start and end", {mark("C;claude"), "output", mark("D;0")}, {"started:claude", "exited"}},
      {"claudette is no agent", {mark("C;claudette")}, {}},
      {"claude-code", {mark("C;claude-code")}, {"started:claude"}},
      {"pip is not pi", {mark("C;pip install x")}, {}},
      {"pi", {mark("C;pi")}, {"started:pi"}},
      {"pi-agent", {mark("C;pi-agent")}, {"started:pi"}},
      {"windows path", {mark("C;C:\\tools\\gemini")}, {"started:gemini"}},
      {"codex.exe is not codex", {mark("C;codex.exe")}, {}},
      {"options skipped", {mark("C;--model claude")}, {"started:claude"}},
      {"later word", {mark("C;env X=1 /usr/local/bin/claude-code --resume")}, {"started:claude"}},
      {"npx", {mark("C;npx claude")}, {"started:claude"}},
      {"no text", {mark("C")}, {}},
      {"invalid utf-8", {mark("C;claude \xff")}, {}},
      {"D when idle", {mark("D;0")}, {}},
      {"A and B ignored", {mark("A"), mark("B")}, {}},
      {"second C keeps the agent", {mark("C;codex"), mark("C;claude")}, {"started:codex"}},
      {"notify attention then working",
       {osc("777;notify;Vorn;codex;attention"), osc("777;notify;Vorn;codex;working"),
        osc("777;notify;Vorn;codex;working")},
       {"started:codex", "attention", "working"}},
      {"no agent field is claude", {osc("777;notify;Vorn;finished")}, {"started:claude", "finished"}},
      {"unknown agent", {osc("777;notify;Vorn;other;working")}, {}},
      {"unknown state", {osc("777;notify;Vorn;codex;sleeping")}, {}},
      {"idle working starts only", {osc("777;notify;Vorn;gemini;working")}, {"started:gemini"}},
      {"finished twice", {osc("777;notify;Vorn;pi;finished"), osc("777;notify;Vorn;pi;finished")},
       {"started:pi", "finished", "finished"}},
      {"progress never signals", {mark("C;claude"), osc("9;4;1;50"), osc("9;4")}, {"started:claude"}},
      {"osc 9 when idle", {osc("9;Build done")}, {}},
      {"osc 9 when active", {mark("C;claude"), osc("9;Build done")}, {"started:claude", "attention"}},
      {"other 777 when active", {mark("C;claude"), osc("777;notify;Other;x")}, {"started:claude", "attention"}},
      {"title is ignored", {mark("C;claude"), osc("0;title"), osc("7;file://h/x")}, {"started:claude"}},
      {"string terminator", {osc("777;notify;Vorn;codex;attention", true)}, {"started:codex", "attention"}},
      // Output that prints command marks without the key, or with another, moves nothing.
      {"marks without the key", {osc("133;C;claude"), osc("133;D;0")}, {}},
      {"another session's key", {osc("133;fedcba9876543210fedcba9876543210;C;claude")}, {}},
      {"the key cut short", {osc("133;" + std::string(test::PtyBench::kMarkKey.substr(1)) + ";C;claude")}, {}},
      {"the key run on", {osc("133;" + std::string(test::PtyBench::kMarkKey) + "0;C;claude")}, {}},
      {"the key without its separator", {osc("133;" + std::string(test::PtyBench::kMarkKey) + "C;claude")}, {}},
      {"a forged end leaves the agent running", {mark("C;claude"), osc("133;D;0")}, {"started:claude"}},
      {"ESC [ inside discards", {"\x1b]133;" + std::string(test::PtyBench::kMarkKey) + ";C;claude\x1b[0m\x07"}, {}},
  };
  // Each case uses a fresh watcher from watch(), so no state leaks from one row to the next.
  for (const auto& c : cases) EXPECT_EQ(watch(c.reads), c.signals) << c.name;
}

TEST(AgentWatcher, WithoutAKeyNoCommandMarkCounts) {
  // A watcher built without a key ignores every OSC 133 mark: the bench key, an empty key and no
  // key alike.
  AgentActivityWatcher none;
  EXPECT_EQ(watch({mark("C;claude"), osc("133;;C;claude"), osc("133;C;claude")}, &none), std::vector<std::string>{});
}

TEST(AgentWatcher, PayloadLimit) {
  // "9;" and 2046 bytes make exactly 2048: handed over. One byte more is discarded.
  AgentActivityWatcher w{std::string(test::PtyBench::kMarkKey)};
  EXPECT_EQ(watch({mark("C;claude"), osc("9;" + std::string(2046, 'y'))}, &w), (std::vector<std::string>{"started:claude", "attention"}));
  // A second, fresh watcher, so the discarded case does not depend on state left by the first.
  AgentActivityWatcher w2{std::string(test::PtyBench::kMarkKey)};
  EXPECT_EQ(watch({mark("C;claude"), osc("9;" + std::string(2047, 'y'))}, &w2), (std::vector<std::string>{"started:claude"}));
}

TEST(AgentWatcher, EndOfOutputEndsAnActiveAgent) {
  // No key is needed here because the agent is started by an OSC 777 notice, not by a mark.
  AgentActivityWatcher w;
  std::vector<std::string> got;
  // The agent name is dropped, so the expected list holds kinds only.
  auto emit = [&](std::string_view kind, std::optional<std::string_view>) { got.emplace_back(kind); };
  // Called while idle, end_of_output emits nothing.
  w.end_of_output(emit);
  EXPECT_TRUE(got.empty());
  w.scan(osc("777;notify;Vorn;codex;working"), emit);
  w.end_of_output(emit);
  EXPECT_EQ(got, (std::vector<std::string>{"started", "exited"}));
  // After the exited signal the watcher is no longer active.
  EXPECT_FALSE(w.active());
}

TEST(AgentWatcher, EverySplitGivesTheSameSignals) {
  // The stream mixes plain text, a C mark with ST naming npx codex, SGR codes, a progress OSC 9;4
  // that signals nothing, a working notice, an OSC 9 that counts as attention while active, and a
  // D mark that ends the agent.
  const std::string stream = "ls\r\n" + mark("C;npx codex", true) + "\x1b[32mok\x1b[0m" +
                             osc("777;notify;Vorn;codex;attention") + osc("9;4;1;5") +
                             osc("777;notify;Vorn;codex;working", true) + osc("9;done") + mark("D;0", true);
  const auto whole = watch({stream});
  EXPECT_EQ(whole, (std::vector<std::string>{"started:codex", "attention", "working", "attention", "exited"}));
  for (size_t cut = 1; cut < stream.size(); ++cut)
    EXPECT_EQ(watch({stream.substr(0, cut), stream.substr(cut)}), whole) << "cut at " << cut;
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(watch(bytes), whole);
}

}  // namespace
}  // namespace vorn::modules::pty
