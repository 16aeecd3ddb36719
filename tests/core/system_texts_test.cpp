// Commands that hand a path or a command line to the system refuse one holding a NUL byte: the
// system would act on the text before it alone.
#include <gtest/gtest.h>

#include "lib/assembly.hpp"
#include "modules/workspace/registry.hpp"
#include "support/helpers.hpp"

using namespace vorn;
using ipc::json;

namespace {

// nul puts one zero byte between two parts; appending the char keeps it inside the std::string,
// where a C string would end.
std::string nul(const std::string& before, const std::string& after) { return before + '\0' + after; }

}  // namespace

TEST(SystemTexts, NulIsRefusedBeforeAnythingRuns) {
  test::TempDir tmp;
  test::ScopedEnv home("HOME", tmp.mkdir("home").string());
  ipc::App app;
  // HOME points into the temporary folder, so the states registered here are seeded from it and
  // not from the real profile.
  lib::register_states(app, {});
  const auto dir = tmp.mkdir("work");
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  struct Case {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"shell_run_command", {{"command", nul("touch " + a, "; touch " + b)}}, "command"},
      {"shell_run_command", {{"command", "touch " + a}, {"cwd", nul(dir.string(), "x")}}, "cwd"},
      {"shell_bg_spawn", {{"command", nul("touch " + a, "; touch " + b)}}, "command"},
      {"workspace_authorize", {{"path", nul(dir.string(), "/elsewhere")}}, "path"},
      {"git_status", {{"repoRoot", nul(dir.string(), "/elsewhere")}}, "repoRoot"},
      {"lsp_spawn", {{"command", nul("touch", "")}, {"args", {a}}, {"root", dir.string()}}, "command"},
  };
  // In each case the text after the zero byte would create b or point somewhere else if the system
  // received the whole string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = test::call(app, c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, std::string("invalid args `") + c.key + "` for command `" + c.command +
                               "`: the text contains a NUL byte");
  }
  // Neither file exists, so no command ran, not even the part before the zero byte.
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  // The folder stays unauthorized, so workspace_authorize refused the path before registering
  // anything.
  EXPECT_FALSE(app.must_state<modules::workspace::WorkspaceRegistry>().is_path_authorized(dir));
}
