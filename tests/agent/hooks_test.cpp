// Hook installation into the coding agents' settings, against a temporary HOME.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "modules/agent/agent.hpp"
#include "support/helpers.hpp"
#include "support/text.hpp"

namespace vorn::modules::agent {
namespace {

namespace fs = std::filesystem;
using ipc::json;
using ::testing::HasSubstr;

// Reads the whole file in binary mode, so the tests below compare its exact bytes, trailing
// newline included.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh temporary folder as HOME, so every agent's settings path resolves inside
// it. Members are built in declaration order, so home exists before h reads its path.
class Hooks : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv h{"HOME", home.path().string()};
  ipc::App app;

  // Runs a command through the app with {"agent": agent} as its arguments; the answer's body holds
  // the JSON result or the error text.
  ipc::Answer call(const std::string& command, const std::string& agent) {
    return test::call(app, command, {{"agent", agent}});
  }
  fs::path claude() const { return home.path() / ".claude/settings.json"; }
};

// A first install writes one group per event, without a matcher; installing again leaves the file
// byte for byte the same.
TEST_F(Hooks, ClaudeFirstInstallAndByteIdenticalReinstall) {
  EXPECT_EQ(call("agent_hooks_status", "claude").body, "false");
  EXPECT_EQ(call("agent_enable_hooks", "claude").body, "null");
  const std::string first = slurp(claude());
  const json doc = json::parse(first);
  // Each event maps to the state that its command prints in the terminal sequence, and only when
  // VORN_TERMINAL is set.
  for (auto [event, state] : {std::pair{"UserPromptSubmit", "working"}, {"Notification", "attention"}, {"Stop", "finished"}}) {
    ASSERT_EQ(doc["hooks"][event].size(), 1u) << event;
    const json& group = doc["hooks"][event][0];
    EXPECT_FALSE(group.contains("matcher"));
    EXPECT_EQ(group["hooks"][0]["type"], "command");
    EXPECT_EQ(group["hooks"][0]["command"],
              std::string("[ -n \"$VORN_TERMINAL\" ] && printf '{\"terminalSequence\":\"\\\\u001b]777;notify;Vorn;") +
                  state + "\\\\u0007\"}' || true");
  }
  // The written file ends without a newline, so a rewrite must reproduce that exactly to stay
  // byte-identical.
  EXPECT_NE(first.back(), '\n');
  EXPECT_EQ(call("agent_hooks_status", "claude").body, "true");
  EXPECT_EQ(call("agent_enable_hooks", "claude").body, "null");
  EXPECT_EQ(slurp(claude()), first);
  // One needle missing is not installed.
  std::string edited = first;
  // The 20 characters are exactly "notify;Vorn;finished". Status checks every event's command, so
  // altering a single one reports the hooks as not installed.
  edited.replace(edited.find("notify;Vorn;finished"), 20, "notify;Vorn;FINISHED");
  std::ofstream(claude()) << edited;
  EXPECT_EQ(call("agent_hooks_status", "claude").body, "false");
}

// The user's own group is kept, and the earlier group holding __vorn_notify is replaced by the new
// one. The group with only a matcher and the one with an empty hooks list are gone, so Stop ends
// with 2 groups.
TEST_F(Hooks, UserGroupsStayOwnedGroupsAreReplacedKeysSorted) {
  home.write(".claude/settings.json", R"({"model":"x","hooks":{"Stop":[
    {"hooks":[{"type":"command","command":"say done"}]},
    {"hooks":[{"type":"command","command":"old __vorn_notify claude finished"}]},
    {"matcher":"*"},
    {"hooks":[]}]}})");
  ASSERT_EQ(call("agent_enable_hooks", "claude").body, "null");
  const std::string text = slurp(claude());
  // "hooks" sorts before "model", so this shows that the keys are written in sorted order.
  EXPECT_LT(text.find("\"hooks\""), text.find("\"model\""));
  const json stop = json::parse(text)["hooks"]["Stop"];
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_EQ(stop[0]["hooks"][0]["command"], "say done");
  EXPECT_THAT(stop[1]["hooks"][0]["command"].get<std::string>(), HasSubstr("notify;Vorn;finished"));
}

// Gemini groups carry the matcher "*", while Codex groups have none. Codex commands start with the
// program's path in single quotes, followed by the agent and the state.
TEST_F(Hooks, ProgramCommandsQuoteThePathAndGeminiHasAMatcher) {
  ASSERT_EQ(call("agent_enable_hooks", "gemini").body, "null");
  ASSERT_EQ(call("agent_enable_hooks", "codex").body, "null");
  const json g = json::parse(slurp(home.path() / ".gemini/settings.json"));
  EXPECT_EQ(g["hooks"]["AfterAgent"][0]["matcher"], "*");
  const json c = json::parse(slurp(home.path() / ".codex/hooks.json"));
  const std::string cmd = c["hooks"]["PermissionRequest"][0]["hooks"][0]["command"];
  EXPECT_TRUE(cmd.starts_with("'/")) << cmd;
  EXPECT_TRUE(cmd.ends_with("' __vorn_notify codex attention")) << cmd;
  EXPECT_FALSE(c["hooks"]["Stop"][0].contains("matcher"));
  EXPECT_EQ(call("agent_hooks_status", "codex").body, "true");
  EXPECT_EQ(call("agent_hooks_status", "gemini").body, "true");
  // An embedded quote becomes '\'' and $HOME stays literal inside the quotes.
  EXPECT_EQ(text::posix_shell_quote("/opt/it's $HOME"), "'/opt/it'\\''s $HOME'");
}

// Each malformed document is refused with the settings path followed by the reason, and its bytes
// stay as they were.
TEST_F(Hooks, RefusedFilesStayUntouched) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "is not valid JSON ("},
      {"[1,2]", "has an unexpected shape (the top level is not an object); refusing to overwrite"},
      {R"({"hooks":[]})", "has an unexpected shape (\"hooks\" is not an object); refusing to overwrite"},
      {R"({"hooks":{"Stop":{}}})", "has an unexpected shape (\"hooks.Stop\" is not an array); refusing to overwrite"},
      {R"({"hooks":{"Stop":[1]}})", "has an unexpected shape (an element of \"hooks.Stop\" is not an object); refusing to overwrite"},
  };
  for (const auto& [content, text] : cases) {
    home.write(".claude/settings.json", content);
    auto a = call("agent_enable_hooks", "claude");
    EXPECT_FALSE(a.ok);
    EXPECT_THAT(a.body, HasSubstr(claude().string() + " " + text)) << content;
    EXPECT_THAT(a.body, HasSubstr("refusing to overwrite"));
    EXPECT_EQ(slurp(claude()), content);
  }
  // A file holding only whitespace counts as empty, so the install succeeds.
  home.write(".claude/settings.json", "  \n\t");
  EXPECT_EQ(call("agent_enable_hooks", "claude").body, "null");
  // Bytes that cannot be read as text give an error that starts with "read" and the path.
  home.write(".claude/settings.json", "\xff\xfe");
  EXPECT_THAT(call("agent_enable_hooks", "claude").body, HasSubstr("read " + claude().string() + ": "));
}

// The rewrite keeps the file's 0600 mode. The temporary settings.vorn-tmp is replaced rather than
// written through, so the planted link's target keeps its content and no temporary remains.
TEST_F(Hooks, ModeIsKeptAndTheTemporaryNeverFollowsALink) {
  home.write(".claude/settings.json", "{}");
  fs::permissions(claude(), fs::perms::owner_read | fs::perms::owner_write);
  // A link planted where the temporary goes must not redirect the write.
  const auto victim = home.write("victim", "keep");
  fs::create_symlink(victim, home.path() / ".claude/settings.vorn-tmp");
  ASSERT_EQ(call("agent_enable_hooks", "claude").body, "null");
  struct stat st;
  ASSERT_EQ(::stat(claude().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::exists(home.path() / ".claude/settings.vorn-tmp"));
  EXPECT_EQ(call("agent_hooks_status", "claude").body, "true");
}

// Status answers false for an agent it does not know, while enabling fails with a message that
// names that agent.
TEST_F(Hooks, UnknownAgent) {
  EXPECT_EQ(call("agent_hooks_status", "aider").body, "false");
  auto a = call("agent_enable_hooks", "aider");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "unknown agent aider");
}

// The Pi extension is a whole file written verbatim, and the test also pins its size at 415 bytes.
TEST_F(Hooks, PiExtension) {
  const fs::path pi = home.path() / ".pi/agent/extensions/vorn-notifications.ts";
  EXPECT_EQ(kPiExtension.size(), 415u);
  EXPECT_EQ(call("agent_hooks_status", "pi").body, "false");
  ASSERT_EQ(call("agent_enable_hooks", "pi").body, "null");
  EXPECT_EQ(slurp(pi), kPiExtension);
  EXPECT_EQ(call("agent_hooks_status", "pi").body, "true");
  // An identical file is not rewritten.
  const auto stamp = fs::last_write_time(pi) - std::chrono::hours(1);
  fs::last_write_time(pi, stamp);
  ASSERT_EQ(call("agent_enable_hooks", "pi").body, "null");
  EXPECT_EQ(fs::last_write_time(pi), stamp);
  // Edited but ours: overwritten. Someone else's: refused.
  std::ofstream(pi) << "// vorn-pi-notifications-v1\n// edited\n";
  ASSERT_EQ(call("agent_enable_hooks", "pi").body, "null");
  EXPECT_EQ(slurp(pi), kPiExtension);
  std::ofstream(pi) << "export default 1;\n";
  EXPECT_EQ(call("agent_enable_hooks", "pi").body, pi.string() + " is not managed by Vorn; refusing to overwrite");
  EXPECT_EQ(slurp(pi), "export default 1;\n");
  // A link: its final target is replaced and the link stays.
  fs::remove(pi);
  const auto real = home.write("dotfiles/pi.ts", "");
  fs::create_symlink(real, pi);
  ASSERT_EQ(call("agent_enable_hooks", "pi").body, "null");
  EXPECT_TRUE(fs::is_symlink(pi));
  EXPECT_EQ(slurp(real), kPiExtension);
}

}  // namespace
}  // namespace vorn::modules::agent
