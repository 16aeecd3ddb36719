/*
 * Gives each git test a sandbox: a temporary home whose git configuration the member environment
 * overrides point at, and a canonical workspace folder registered as a root in the application's
 * workspace registry. The helpers run /bin/sh scripts there with the real git, build repositories,
 * put fake programs first on PATH and dispatch IPC commands. They turn unexpected outcomes into
 * test failures but still return a value, so a test can carry on.
 */
#include "git/fixture.hpp"

#include <fstream>

#include "lib/dispatch.hpp"

namespace vorn::test {

GitFixture::GitFixture() {
  std::filesystem::create_directories(tmp / "home");
  std::filesystem::create_directories(tmp / "ws");
  // Commits need the user name and email. defaultBranch makes new repositories start on main
  // whatever the installed default is, and the advice setting silences the hint printed on
  // detaching.
  std::ofstream(tmp / "home/.gitconfig") << "[user]\n\tname = Test User\n\temail = test@example.com\n"
                                            "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n";
  // The folder must exist before canonical can resolve it, and this resolved form is what gets
  // registered and what tests build their paths from.
  ws = std::filesystem::canonical(tmp / "ws");
  registry->insert_root(ws);
  app.states().manage(registry);
  // Cleared here and in the destructor so no test sees a git availability result cached by
  // another.
  modules::git::availability_cache().clear();
}

GitFixture::~GitFixture() { modules::git::availability_cache().clear(); }

std::string GitFixture::sh(const std::string& script, const std::filesystem::path& dir) {
  proc::Spec s;
  s.program = "/bin/sh";
  s.args = {"-ec", script};
  s.cwd = dir.empty() ? ws : dir;
  auto r = proc::run_captured(s, {});
  EXPECT_TRUE(r.ok());
  if (!r.ok()) return {};
  EXPECT_EQ(r->status.code, 0) << script << "\n" << r->err;
  return r->out;
}

std::filesystem::path GitFixture::repo(const std::string& name, bool with_commit) {
  const auto dir = ws / name;
  std::filesystem::create_directories(dir);
  sh("git init -q", dir);
  if (with_commit) sh("printf 'one\\n' > a.txt && git add a.txt && git commit -qm first", dir);
  return dir;
}

void GitFixture::fake_program(const std::string& name, const std::string& script) {
  const auto bin = tmp / "bin";
  std::filesystem::create_directories(bin);
  const auto file = bin / name;
  std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  // PATH is prepended only when the first fake program is made; later fakes land in the same
  // folder, which is already first.
  if (!path_) path_.emplace("PATH", bin.string() + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : ""));
}

ipc::Answer GitFixture::call(const std::string& command, const ipc::json& args) {
  return test::call(app, command, args);
}

ipc::json GitFixture::ok(const std::string& command, const ipc::json& args) {
  auto a = call(command, args);
  EXPECT_TRUE(a.ok) << command << ": " << a.body;
  if (!a.ok) return nullptr;
  return ipc::json::parse(a.body);
}

std::string GitFixture::fails(const std::string& command, const ipc::json& args) {
  auto a = call(command, args);
  EXPECT_FALSE(a.ok) << command << " answered " << a.body;
  return a.body;
}

}  // namespace vorn::test
