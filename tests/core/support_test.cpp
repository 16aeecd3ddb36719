// Text helpers, the argument decoders and their failure texts, the logger.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/helpers.hpp"
#include "support/ipc.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

using namespace vorn;
using ipc::json;

// Each case pairs raw input with the exact output utf8_lossy must give: valid text passes through
// unchanged, and invalid bytes turn into the replacement sequence seen in the expected strings,
// one per maximal bad run or per rejected byte as the two commented cases show.
TEST(Text, Utf8LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                         // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xC3\xA9", "\xC3\xA9"},
  };
  // Streaming c.in after the check prints the failing input, so a broken case in the table can be
  // told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(text::utf8_lossy(c.in), c.out) << c.in;
  // is_valid_utf8 is checked on its own: the first string must be rejected for its final two
  // bytes, and the second puts a four-byte sequence right after sixteen ASCII bytes and must pass.
  EXPECT_FALSE(text::is_valid_utf8("ok\xC0\xAF"));
  EXPECT_TRUE(text::is_valid_utf8("0123456789abcdef\xF0\x9F\x98\x80"));
}

TEST(Text, Utf16LeDecoding) {
  // "hé" then an emoji as a surrogate pair, an unpaired surrogate, and a trailing odd byte.
  const std::string b("h\0\xE9\0\x3D\xD8\x00\xDE\x00\xD8" "A", 11);
  // The two bad items at the end together produce a single replacement sequence, while the valid
  // units before them decode normally.
  EXPECT_EQ(text::utf16le_to_utf8(b), "h\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
  // A round trip through utf8_to_utf16le and back must give the same bytes; the four-byte sequence
  // here needs a surrogate pair in UTF-16.
  const auto round = text::utf8_to_utf16le("x\xF0\x9F\x98\x80");
  // The span overload takes the encoder's byte buffer directly, with no copy into a std::string
  // first.
  EXPECT_EQ(text::utf16le_to_utf8(std::span<const uint8_t>(round)), "x\xF0\x9F\x98\x80");
}

TEST(Text, UnicodeWhiteSpace) {
  // trim removes the multi-byte white space at both ends as well as ASCII space and tab, but keeps
  // the space between a and b.
  EXPECT_EQ(text::trim("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  // is_blank counts the trailing multi-byte sequence as white space too, so the whole string has
  // no visible character.
  EXPECT_TRUE(text::is_blank(" \n\xE2\x80\xA8"));
  // split_whitespace treats a run of mixed ASCII and multi-byte spaces as one separator and yields
  // no empty fields at either end, so three fields remain.
  const auto f = text::split_whitespace("  Ubuntu \xC2\xA0 22.04\tRunning ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1], "22.04");
}

TEST(Text, FullUnicodeLowerCasing) {
  // Full mappings: one code point may grow (U+0130 becomes i and a combining dot); final sigma in context.
  EXPECT_EQ(text::to_lower("README.Md"), "readme.md");
  EXPECT_EQ(text::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  // The output is longer than the input, two bytes in and three out, so callers cannot assume
  // lowering keeps byte lengths.
  EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");
  // A two-letter word whose last letter ends the string checks the context rule for the final
  // form.
  EXPECT_EQ(text::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");
}

namespace {

// req_with wraps a JSON object as the payload, so Args reads keyed values rather than a raw byte
// payload.
ipc::Request req_with(const std::string& command, json args) {
  ipc::Request r;
  r.command = command;
  r.payload = std::move(args);
  return r;
}

// decode_error runs a decoder and returns the ArgError text; when decoding succeeds it returns
// "<no error>", so a case that should fail shows a readable mismatch instead of passing silently.
std::string decode_error(const std::function<void(const ipc::Args&)>& fn, const ipc::Request& r) {
  try {
    fn(ipc::Args(r));
  } catch (const ipc::ArgError& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

TEST(Args, FailureTexts) {
  struct Case {
    json args;
    // The lambdas that read two keys use the comma operator, so id is decoded first and succeeds,
    // leaving cols as the key named in the failure text.
    std::function<void(const ipc::Args&)> decode;
    // Every expected text starts with the key and the command name cmd given by req_with, followed
    // by the cause specific to the decoder.
    std::string text;
  } cases[] = {
      {{{"id", 1}, {"cols", 70000}, {"rows", 30}}, [](auto& a) { a.u32("id"), a.u16("cols"); },
       "invalid args `cols` for command `cmd`: invalid value: integer `70000`, expected u16"},
      {{{"id", 1}, {"rows", 30}}, [](auto& a) { a.u32("id"), a.u16("cols"); },
       "invalid args `cols` for command `cmd`: command cmd missing required key cols"},
      {{{"limit", -1}}, [](auto& a) { a.opt_count("limit"); },
       "invalid args `limit` for command `cmd`: invalid value: integer `-1`, expected usize"},
      {{{"limit", 2.5}}, [](auto& a) { a.opt_count("limit"); },
       "invalid args `limit` for command `cmd`: invalid type: floating point `2.5`, expected usize"},
      {{{"path", nullptr}}, [](auto& a) { a.str("path"); },
       "invalid args `path` for command `cmd`: invalid type: null, expected a string"},
      {{{"path", 5}}, [](auto& a) { a.str("path"); },
       "invalid args `path` for command `cmd`: invalid type: integer `5`, expected a string"},
      {{{"showHidden", "yes"}}, [](auto& a) { a.boolean("showHidden"); },
       "invalid args `showHidden` for command `cmd`: invalid type: string \"yes\", expected a boolean"},
      {{{"paths", {"a", 1}}}, [](auto& a) { a.str_list("paths"); },
       "invalid args `paths` for command `cmd`: invalid type: integer `1`, expected a string"},
      {{{"env", {1}}}, [](auto& a) { a.opt_str_map("env"); },
       "invalid args `env` for command `cmd`: invalid type: sequence, expected a map"},
      {{{"onData", "chan:1"}}, [](auto& a) { a.channel("onData"); },
       "invalid args `onData` for command `cmd`: invalid channel value `chan:1`, expected a string in the "
       "`__CHANNEL__:ID` format"},
      {{{"onData", 7}}, [](auto& a) { a.channel("onData"); },
       "invalid args `onData` for command `cmd`: invalid type: integer `7`, expected a string"},
      // Texts for the system: a NUL byte anywhere, also in one member of a list.
      {{{"path", std::string("/d/over.txt\0.bak", 16)}}, [](auto& a) { a.os_str("path"); },
       "invalid args `path` for command `cmd`: the text contains a NUL byte"},
      {{{"cwd", std::string("\0", 1)}}, [](auto& a) { a.opt_os_str("cwd"); },
       "invalid args `cwd` for command `cmd`: the text contains a NUL byte"},
      {{{"args", {"ok", std::string("a\0", 2)}}}, [](auto& a) { a.os_str_list("args"); },
       "invalid args `args` for command `cmd`: the text contains a NUL byte"},
      {{{"path", 5}}, [](auto& a) { a.os_str("path"); },
       "invalid args `path` for command `cmd`: invalid type: integer `5`, expected a string"},
  };
  // c.args.dump() prints the arguments of a failing case.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.decode, req_with("cmd", c.args)), c.text) << c.args.dump();

  // A request carrying a byte vector instead of JSON: asking for any key fails with a text naming
  // both the command and the key.
  ipc::Request raw;
  raw.command = "fs_stat";
  // Two arbitrary bytes; only the kind of payload matters here.
  raw.payload = std::vector<uint8_t>{1, 2};
  EXPECT_EQ(decode_error([](auto& a) { a.str("path"); }, raw),
            "invalid args `path` for command `fs_stat`: command fs_stat expected a value for key path but the IPC "
            "call used a bytes payload");
}

TEST(Args, OptionalAndIgnoredKeys) {
  // The limit is the largest 64-bit unsigned value, so opt_count must accept the full range; extra
  // is never read, so its presence raises nothing.
  auto r = req_with("cmd", {{"gitDecorations", nullptr}, {"extra", {1, 2}}, {"limit", 18446744073709551615ull},
                            {"onExit", "__CHANNEL__:42"}});
  ipc::Args a(r);
  // A null value counts as absent for opt_bool, the same as a key that is not there at all.
  EXPECT_FALSE(a.opt_bool("gitDecorations").has_value());
  EXPECT_FALSE(a.opt_bool("absent").has_value());
  EXPECT_EQ(a.opt_count("limit"), 18446744073709551615ull);
  // channel parses the __CHANNEL__:ID text, and id() gives back the number after the colon.
  EXPECT_EQ(a.channel("onExit").id(), 42u);
  EXPECT_FALSE(a.opt_os_str("gitDecorations").has_value());
}

namespace {
// Missing is never handed to the App's manage step, so asking for it as state must fail.
struct Missing {
  static constexpr std::string_view kTypeName = "vorn_lib::Missing";
};
}  // namespace

TEST(Args, MissingStateText) {
  ipc::App app;
  auto r = req_with("cmd", json::object());
  // The request points at an App with nothing managed, so the state lookup finds nothing.
  r.app = &app;
  // The template keyword is required because a is a generic-lambda parameter of dependent type.
  EXPECT_EQ(decode_error([](auto& a) { a.template state<Missing>("state"); }, r),
            "state not managed for field `state` on command `cmd`. You must call `.manage()` before using this "
            "command");
}

TEST(Logger, LineFormat) {
  using namespace std::chrono;
  // A fixed point in time makes the date and time fields of the line predictable.
  const auto t = sys_days{year{2025} / 3 / 1} + hours(14) + minutes(5) + seconds(9);
  // The line is bracketed date, time, target and upper-case level, then the message and a newline.
  EXPECT_EQ(log::format_line(t, "vorn_lib::modules::lsp", spdlog::level::info, "lsp killed id=3"),
            "[2025-03-01][14:05:09][vorn_lib::modules::lsp][INFO] lsp killed id=3\n");
  EXPECT_EQ(log::format_line(t, "x", spdlog::level::warn, "m"), "[2025-03-01][14:05:09][x][WARN] m\n");
  EXPECT_EQ(log::format_line(t, "x", spdlog::level::err, "m"), "[2025-03-01][14:05:09][x][ERROR] m\n");
}

TEST(Logger, FileRestartsBeforePassingTheLimit) {
  test::TempDir dir;
  const auto file = dir / "logs/Vorn.log";
  std::filesystem::create_directories(file.parent_path());
  // 10 bytes under the limit: the next record of any length starts a new file.
  { std::ofstream(file) << std::string(log::kMaxFileBytes - 10, 'x'); }
  // The pre-filled file is closed by the end of its block before init opens it, so its full size
  // is on disk when the first record is written.
  log::init(file, false);
  // This record is longer than the 10 free bytes, so the file is started over instead of being
  // appended to.
  log::info("t", "{}", "twenty bytes record!");
  // Debug is below the active level here, so nothing is written; the find for "dropped" confirms
  // it.
  log::debug("t", "dropped at info level");
  std::string content;
  {
    std::ifstream in(file);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  // No x left proves the old content was dropped rather than kept ahead of the new record.
  EXPECT_EQ(content.find('x'), std::string::npos);
  EXPECT_NE(content.find("[t][INFO] twenty bytes record!\n"), std::string::npos);
  EXPECT_EQ(content.find("dropped"), std::string::npos);

  // Records that exactly fill the file stay; one more byte would not fit.
  const std::string line = log::format_line(std::chrono::system_clock::now(), "t", spdlog::level::info, "m");
  while (std::filesystem::file_size(file) + line.size() <= log::kMaxFileBytes) log::info("t", "m");
  const auto before = std::filesystem::file_size(file);
  EXPECT_LE(before, log::kMaxFileBytes);
  log::info("t", "m");
  // The overflowing record started a new file, so the file now holds just that one record.
  EXPECT_EQ(std::filesystem::file_size(file), line.size());
  // Ends the logger that init started for this file.
  log::shutdown();
}

// A thread that outlives main (a language server's waiter ends on its own) may log while the
// process runs its static destructors: the loggers are still there.
TEST(Logger, AThreadLoggingWhileTheProcessExitsFindsItsLoggers) {
  // The threadsafe style runs the death-test child as a fresh run of the test binary, so the child
  // starts from a single thread before it spawns its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with code 0 and any stderr is accepted; a crash while static destructors
  // run would fail the exit-code check.
  EXPECT_EXIT(
      {
        std::thread([] {
          // Endless logging that alternates between two targets, so more than one logger is in use
          // while std::exit tears the process down.
          for (unsigned n = 0;; n++) log::info(n % 2 ? "exit.a" : "exit.b", "still here {}", n);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
