// WSL output decoding, the listing parse, and the WSL commands against the fake wsl.exe.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/assembly.hpp"
#include "modules/workspace/wsl.hpp"
#include "support/helpers.hpp"
#include "support/text.hpp"

using namespace vorn;
using namespace vorn::modules::workspace;
using ipc::json;

namespace {

// utf16 encodes to UTF-16LE and, when asked, puts the FF FE byte-order mark in front.
std::string utf16(std::string_view s, bool bom = false) {
  auto v = text::utf8_to_utf16le(s);
  std::string out = bom ? "\xFF\xFE" : "";
  out.append(v.begin(), v.end());
  return out;
}

// A PATH with the fake wsl.exe first, a WSL root with fixture distributions, and a log of command lines.
struct FakeWsl {
  // dir is declared first because the root and log members read it in their initializers, and
  // members are built in declaration order.
  test::TempDir dir;
  // The fake tool's folder comes first in PATH, so it is found before any other wsl.exe.
  test::ScopedEnv path{"PATH", std::string(VORN_TEST_FAKE_BIN) + ":/usr/bin:/bin"};
  test::ScopedEnv root{"VORN_WSL_ROOT", (dir / "root").string()};
  test::ScopedEnv log{"FAKE_WSL_LOG", (dir / "log").string()};

  // Each distro is a folder under the WSL root holding a .fake-wsl file whose keys set its state
  // and home.
  void distro(const std::string& name, const std::string& conf) { dir.write("root/" + name + "/.fake-wsl", conf); }
  void set_default(const std::string& name) { dir.write("root/.fake-wsl-default", name); }
  // logged returns the whole command-line log the fake has written so far.
  std::string logged() {
    std::ifstream in(dir / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace

TEST(Wsl, DistroNames) {
  // Spaces, dots, dashes and underscores inside a name are fine; empty names, dot-only names, a
  // leading dot, "..", slashes, colons, non-ASCII bytes and names over 255 bytes are refused.
  for (const char* ok : {"Ubuntu", "Ubuntu-22.04", "Debian 12", "my_distro"}) EXPECT_TRUE(is_safe_wsl_distro_name(ok));
  for (std::string bad : std::vector<std::string>{"", ".", "..", ".hidden", "a..b", "a/b", "a\\b", "c:", "caf\xC3\xA9", std::string(256, 'a')})
    EXPECT_FALSE(is_safe_wsl_distro_name(bad)) << bad;
  EXPECT_TRUE(is_safe_wsl_distro_name(std::string(255, 'a')));
  EXPECT_EQ(validate_wsl_distro("../x").error(), "unsafe WSL distro name: ../x");
  EXPECT_EQ(validate_wsl_distro("").error(), "unsafe WSL distro name: ");
}

TEST(Wsl, OutputDecoding) {
  // The cases show the rule: an even-length input with a mark or with zero high bytes is read as
  // UTF-16LE, anything else as UTF-8.
  EXPECT_EQ(decode_wsl_output(utf16("Ubuntu\r\n")), "Ubuntu\r\n");  // zero high bytes
  EXPECT_EQ(decode_wsl_output(utf16("Ubuntu", true)), "Ubuntu");    // the mark is not text
  EXPECT_EQ(decode_wsl_output("ab"), "ab");                         // two bytes, no mark: UTF-8
  EXPECT_EQ(decode_wsl_output(std::string("a\0b", 3)), std::string("a\0b", 3));  // odd length: UTF-8
  EXPECT_EQ(decode_wsl_output("/home/me"), "/home/me");
  // first_nonempty_line skips blank lines, trims the first real one, and falls back to the given
  // default when there is none.
  EXPECT_EQ(first_nonempty_line("\r\n  \n  /home/me \r\nx", "d"), "/home/me");
  EXPECT_EQ(first_nonempty_line(" \n", "d"), "d");
}

TEST(Wsl, ListingParse) {
  // The header and blank lines are skipped, a star marks the default, the state is matched in any
  // case, a name may span words, lines with too few columns are dropped, and the last line needs
  // no line break.
  const auto list = parse_wsl_list(
      "  NAME      STATE      VERSION\r\n"
      "* Ubuntu    Running    2\r\n"
      "  Debian    Stopped    2\r\n"
      "\r\n"
      "  Two   Words   RUNNING  1\r\n"
      "  broken   2\r\n"
      "  kali  running 2");
  // Each entry is name, default, running.
  const std::vector<WslDistro> want = {
      {"Ubuntu", true, true}, {"Debian", false, false}, {"Two Words", false, true}, {"kali", false, true}};
  EXPECT_EQ(list, want);
}

TEST(Wsl, CommandsAgainstTheTool) {
  FakeWsl fake;
  fake.distro("Debian", "state=Stopped\nhome=/home/deb\n");
  fake.distro("Ubuntu", "state=Running\nhome=/home/me\n");
  fake.distro("NoHome", "home=\n");
  ipc::App app;
  lib::register_states(app, {});

  auto a = test::call(app, "wsl_list_distros", json::object());
  ASSERT_TRUE(a.ok) << a.body;
  // No default marker yet: the first entry is the default.
  EXPECT_EQ(a.body,
            R"([{"name":"Debian","default":false,"running":false},{"name":"NoHome","default":false,"running":false},)"
            R"({"name":"Ubuntu","default":false,"running":true}])");
  // With no default marker, the first listed distro is the default.
  EXPECT_EQ(test::call(app, "wsl_default_distro", json::object()).body, "\"Debian\"");
  fake.set_default("Ubuntu");
  EXPECT_EQ(test::call(app, "wsl_default_distro", json::object()).body, "\"Ubuntu\"");

  a = test::submit(app, "wsl_home", {{"distro", "Ubuntu"}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, "\"/home/me\"");
  // The log shows every argument on its own line: the distro after -d, then --exec and the sh
  // command that prints $HOME.
  EXPECT_NE(fake.logged().find("-d\nUbuntu\n--exec\nsh\n-c\nprintf %s \"$HOME\"\n--"), std::string::npos);

  a = test::submit(app, "wsl_home", {{"distro", "NoHome"}});
  // An empty home gives a fixed error naming the distro.
  EXPECT_EQ(a.body, "could not resolve WSL home for NoHome");
  a = test::submit(app, "wsl_home", {{"distro", "Gone"}});
  EXPECT_FALSE(a.ok);
  // For an unknown distro the tool's own message becomes the body.
  EXPECT_EQ(a.body, "There is no distribution with the supplied name.");

  // An unsafe name is refused before any process starts.
  const auto before = fake.logged();
  a = test::submit(app, "wsl_home", {{"distro", "../x"}});
  EXPECT_EQ(a.body, "unsafe WSL distro name: ../x");
  // An unchanged log proves the fake wsl.exe never ran for the unsafe name.
  EXPECT_EQ(fake.logged(), before);
}

TEST(Wsl, NoDistributionsAndNoTool) {
  FakeWsl fake;
  std::filesystem::create_directories(fake.dir / "root");
  ipc::App app;
  lib::register_states(app, {});
  auto a = test::call(app, "wsl_list_distros", json::object());
  // An empty WSL root makes the tool report no distributions, and the command fails with that
  // text.
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "Windows Subsystem for Linux has no installed distributions.");

  test::ScopedEnv path("PATH", "/usr/bin:/bin");
  // Without the tool on PATH the list is empty and the default is null, rather than an error.
  EXPECT_EQ(test::call(app, "wsl_list_distros", json::object()).body, "[]");
  EXPECT_EQ(test::call(app, "wsl_default_distro", json::object()).body, "null");
}
