// Shell sessions: the marker, the trailers, the split of the output, and runs through the dispatcher in
// which the directory carries over.
#include <gtest/gtest.h>

#include <regex>

#include "modules/shell/session.hpp"
#include "shell/fixture.hpp"

using namespace vorn;
using namespace vorn::modules::shell;
using ipc::json;

TEST(ShellSession, MarkerForm) {
  const std::string a = make_session_marker(), b = make_session_marker();
  const std::regex form("__VORN_CWD_[0-9a-f]{16}_[0-9a-f]{16}__");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_EQ(a.size(), 46u);
  // The counter group differs between any two markers of the process.
  EXPECT_NE(a.substr(28, 16), b.substr(28, 16));
}

TEST(ShellSession, Trailers) {
  EXPECT_EQ(session_script("cd src", "M", ShellKind::Posix),
            "cd src\n__vorn_rc=$?\nprintf '\\n%s%s\\n' 'M' \"$(pwd)\"\nexit $__vorn_rc\n");
  EXPECT_EQ(session_script("cd ..", "M", ShellKind::PowerShell),
            "cd ..\n$__vorn_rc = if ($null -ne $LASTEXITCODE) { $LASTEXITCODE } elseif ($?) { 0 } else { 1 }\n"
            "\"`nM$($PWD.Path)\"\nexit $__vorn_rc\n");
  EXPECT_EQ(session_script("cd ..", "M", ShellKind::Cmd), "cd ..");
}

TEST(ShellSession, SplitAtTheLastMarker) {
  const std::string m = "__VORN_CWD_0000000000000001_0000000000000000__";
  struct Case {
    std::string out;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"hello\n\n" + m + "/tmp/x\n", std::pair{"hello", "/tmp/x"}},
      {"line\r\n\n" + m + "  /a b  \n", std::pair{"line\r", "/a b"}},  // carriage returns stay
      {m + "/forged\nreal\n" + m + "/real\n", std::pair{m + "/forged\nreal", "/real"}},
      {"\n" + m + "/no-newline", std::pair{"", "/no-newline"}},
      {"no marker\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = split_at_marker(c.out, m);
    ASSERT_EQ(s.has_value(), c.want.has_value()) << c.out;
    if (s) {
      EXPECT_EQ(s->output, c.want->first);
      EXPECT_EQ(s->dir, c.want->second);
    }
  }
}

TEST(ShellSession, DirectoryCarriesOver) {
  test::ShellFixture f;
  f.dir.mkdir("root/a/b");
  const uint32_t id = f.ok("shell_session_open", {{"cwd", f.root.string()}}).get<uint32_t>();
  EXPECT_EQ(id, 1u);
  auto r = f.ok("shell_session_run", {{"id", id}, {"command", "cd a; echo moved"}});
  EXPECT_EQ(r.dump(), json({{"stdout", "moved"}, {"stderr", ""}, {"exit_code", 0}, {"timed_out", false},
                            {"truncated", false}, {"cwd_after", (f.root / "a").string()}})
                          .dump());
  EXPECT_EQ(f.call("shell_session_run", {{"id", id}, {"command", "true"}}).body,
            R"({"stdout":"","stderr":"","exit_code":0,"timed_out":false,"truncated":false,"cwd_after":")" +
                (f.root / "a").string() + "\"}");
  r = f.ok("shell_session_run", {{"id", id}, {"command", "cd b && pwd; false"}});
  EXPECT_EQ(r["stdout"], (f.root / "a/b").string());
  EXPECT_EQ(r["exit_code"], 1);  // the command's own status survives the trailer
  // Only the directory carries over, not variables.
  f.ok("shell_session_run", {{"id", id}, {"command", "X=1"}});
  EXPECT_EQ(f.ok("shell_session_run", {{"id", id}, {"command", "echo \"[${X-}]\""}})["stdout"], "[]");

  // A command that ends the shell before the trailer: output as printed, directory unchanged.
  r = f.ok("shell_session_run", {{"id", id}, {"command", "cd ..; echo bye; exit 3"}});
  EXPECT_EQ(r["stdout"], "bye\n");
  EXPECT_EQ(r["exit_code"], 3);
  EXPECT_EQ(r["cwd_after"], (f.root / "a/b").string());

  // A forged marker naming another folder: the trailer's own, printed last, wins.
  const std::string marker = f.state().sessions.find(id)->marker;
  r = f.ok("shell_session_run", {{"id", id}, {"command", "printf '%s%s\\n' '" + marker + "' '" + f.root.string() + "'"}});
  EXPECT_EQ(r["stdout"], marker + f.root.string());
  EXPECT_EQ(r["cwd_after"], (f.root / "a/b").string());

  // Output past the cap loses the marker: truncated, and the directory stays.
  r = f.ok("shell_session_run", {{"id", id}, {"command", "cd /; head -c 300000 /dev/zero | tr '\\0' z"}});
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["cwd_after"], (f.root / "a/b").string());
  // A time limit ends the run without the marker too.
  r = f.ok("shell_session_run", {{"id", id}, {"command", "cd /; sleep 30"}, {"timeoutSecs", 1}});
  EXPECT_EQ(r["timed_out"], true);
  EXPECT_EQ(r["cwd_after"], (f.root / "a/b").string());
}

TEST(ShellSession, OpeningRunCwdAndRefusals) {
  test::ShellFixture f;
  f.dir.mkdir("root/first");
  f.dir.mkdir("root/second");
  // Without a cwd a local session starts in the home folder.
  const uint32_t id = f.ok("shell_session_open", json::object()).get<uint32_t>();
  auto r = f.ok("shell_session_run", {{"id", id}, {"command", "pwd"}});
  EXPECT_EQ(r["stdout"], f.home.path().string());
  EXPECT_EQ(r["cwd_after"], f.home.path().string());

  // Only the first run of a session that has not run yet may place it; later run cwds are checked only.
  const uint32_t fresh = f.ok("shell_session_open", json::object()).get<uint32_t>();
  EXPECT_EQ(fresh, id + 1);
  r = f.ok("shell_session_run", {{"id", fresh}, {"command", "pwd"}, {"cwd", (f.root / "first").string()}});
  EXPECT_EQ(r["stdout"], (f.root / "first").string());
  r = f.ok("shell_session_run", {{"id", fresh}, {"command", "pwd"}, {"cwd", (f.root / "second").string()}});
  EXPECT_EQ(r["stdout"], (f.root / "first").string());
  auto a = f.call("shell_session_run", {{"id", fresh}, {"command", "pwd"}, {"cwd", f.outside.string()}});
  EXPECT_EQ(a.body, "cwd is outside the authorized workspace: " + f.outside.string());

  // Unknown ids come first; then the directory; then the command.
  a = f.call("shell_session_run", {{"id", 999}, {"command", " "}, {"cwd", f.outside.string()}});
  EXPECT_EQ(a.body, "no shell session");
  a = f.call("shell_session_run", {{"id", id}, {"command", " "}, {"cwd", f.outside.string()}});
  EXPECT_EQ(a.body, "cwd is outside the authorized workspace: " + f.outside.string());
  a = f.call("shell_session_run", {{"id", id}, {"command", " \t "}});
  EXPECT_EQ(a.body, "empty command");
  a = f.call("shell_session_open", {{"cwd", f.outside.string()}});
  EXPECT_EQ(a.body, "cwd is outside the authorized workspace: " + f.outside.string());

  // Closing twice answers null both times; the id is gone afterwards.
  EXPECT_EQ(f.call("shell_session_close", {{"id", id}}).body, "null");
  EXPECT_EQ(f.call("shell_session_close", {{"id", id}}).body, "null");
  EXPECT_EQ(f.call("shell_session_run", {{"id", id}, {"command", "pwd"}}).body, "no shell session");
}

TEST(ShellSession, Wsl) {
  test::ShellFixture f;
  const json wsl = {{"kind", "wsl"}, {"distro", "Deb"}};
  // Without a cwd the session starts in the distribution's home.
  const uint32_t id = f.ok("shell_session_open", {{"workspace", wsl}}).get<uint32_t>();
  auto r = f.ok("shell_session_run", {{"id", id}, {"command", "echo hi"}});
  EXPECT_EQ(r["stdout"], "hi");
  EXPECT_EQ(r["cwd_after"], "/home/me");
  EXPECT_NE(f.wsl_log_text().find("-d\nDeb\n--cd\n/home/me\n--exec\nsh\n-lc\necho hi\n__vorn_rc=$?\n"),
            std::string::npos)
      << f.wsl_log_text();
  auto a = f.call("shell_session_open", {{"workspace", {{"kind", "wsl"}, {"distro", "Gone"}}}});
  EXPECT_EQ(a.body, "There is no distribution with the supplied name.");
}
