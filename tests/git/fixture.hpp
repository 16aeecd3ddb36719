#pragma once
// A temporary home with its own git configuration, an application whose workspace root is a fresh
// folder, and helpers to build repositories with the real git and to call the git commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "modules/git/process.hpp"
#include "modules/workspace/registry.hpp"
#include "support/helpers.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

namespace vorn::test {

class GitFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME", (tmp / "home").string()};
  ScopedEnv global{"GIT_CONFIG_GLOBAL", (tmp / "home/.gitconfig").string()};
  ScopedEnv nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (tmp / "home/.config").string()};
  ipc::App app;
  std::shared_ptr<modules::workspace::WorkspaceRegistry> registry =
      std::make_shared<modules::workspace::WorkspaceRegistry>();
  std::filesystem::path ws;  // the authorised workspace root (canonical)

  GitFixture();
  ~GitFixture() override;

  // Runs a shell script in a folder (the workspace by default) and answers its standard output.
  std::string sh(const std::string& script, const std::filesystem::path& dir = {});
  // A new repository under the workspace with one commit of "a.txt" unless bare_history is set.
  std::filesystem::path repo(const std::string& name = "repo", bool with_commit = true);
  // A fake program in a folder that is put first on PATH.
  void fake_program(const std::string& name, const std::string& script);

  ipc::Answer call(const std::string& command, const ipc::json& args);
  // The answer's JSON, failing the test on an error answer.
  ipc::json ok(const std::string& command, const ipc::json& args);
  // The error text, failing the test on a success answer.
  std::string fails(const std::string& command, const ipc::json& args);

 private:
  std::optional<ScopedEnv> path_;
};

// The same with one repository "repo" (one commit of a.txt) and its arguments.
class GitRepoFixture : public GitFixture {
 protected:
  std::filesystem::path r;
  void SetUp() override { r = repo(); }
  ipc::json args(ipc::json extra = ipc::json::object()) {
    extra["repoRoot"] = r.string();
    return extra;
  }
};

}  // namespace vorn::test
