#pragma once
// Shared pieces of the file-service tests: an isolated home and git configuration, git runs, and
// children that drop to an unprivileged user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/assembly.hpp"
#include "support/helpers.hpp"
#include "support/process.hpp"

namespace vorn::test {

// HOME, XDG folders and git's configuration inside a temporary folder for the scope.
class IsolatedHome {
 public:
  IsolatedHome()
      : home_(dir_.mkdir("home")),
        h_("HOME", home_.string()),
        x_("XDG_CONFIG_HOME", (home_ / ".config").string()),
        d_("XDG_DATA_HOME", (home_ / ".local/share").string()),
        g_("GIT_CONFIG_GLOBAL", (home_ / ".gitconfig").string()),
        s_("GIT_CONFIG_NOSYSTEM", "1") {}
  const std::filesystem::path& home() const { return home_; }

 private:
  TempDir dir_;
  std::filesystem::path home_;
  ScopedEnv h_, x_, d_, g_, s_;
};

// A running application's states and its event broadcast, with the isolated home as a root.
class FsApp {
 public:
  FsApp() : events(std::make_shared<RecordingSink>()) {
    lib::register_states(app, {});
    app.set_event_sink(events);
  }
  ipc::Answer call(const std::string& command, const ipc::json& args) { return test::call(app, command, args); }
  // The answer's JSON value; the test fails when the command failed.
  ipc::json value(const std::string& command, const ipc::json& args) {
    auto a = call(command, args);
    EXPECT_TRUE(a.ok) << command << " " << args.dump() << ": " << a.body;
    return a.ok ? ipc::json::parse(a.body) : ipc::json();
  }
  // The failure text; the test fails when the command succeeded.
  std::string error(const std::string& command, const ipc::json& args) {
    auto a = call(command, args);
    EXPECT_FALSE(a.ok) << command << " " << args.dump() << " answered " << a.body;
    return a.ok ? std::string() : a.body;
  }

  IsolatedHome home;
  ipc::App app;
  std::shared_ptr<RecordingSink> events;
};

// Runs git in a folder; the test fails when git does.
inline std::string git(const std::filesystem::path& cwd, std::vector<std::string> args,
                       std::optional<std::string> input = std::nullopt, bool allow_fail = false) {
  proc::Spec spec;
  spec.program = "git";
  spec.args = std::move(args);
  spec.cwd = cwd;
  auto r = proc::run_captured(spec, {}, std::move(input));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return {};
  if (!allow_fail) {
    EXPECT_EQ(r->status.as_code(), 0) << r->err;
  }
  return r->out;
}

// The paths (relative to the repository's top) that git's own matcher ignores.
inline std::set<std::string> git_ignored(const std::filesystem::path& repo, const std::vector<std::string>& rels) {
  std::string in;
  for (const auto& r : rels) in += r + '\0';
  const std::string out = git(repo, {"check-ignore", "--stdin", "-z"}, in, true);
  std::set<std::string> got;
  size_t i = 0;
  while (i < out.size()) {
    const size_t z = out.find('\0', i);
    got.insert(out.substr(i, z - i));
    i = z == std::string::npos ? out.size() : z + 1;
  }
  return got;
}

// Runs this test binary again under a wrapper program (its arguments end with "--"), running one test
// only; answers its exit code. The child finds what it needs in the environment the caller passes.
inline int run_test_in_child(std::vector<std::string> wrapper, const std::string& test_name,
                             std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  proc::Spec spec;
  spec.program = wrapper.at(0);
  spec.args.assign(wrapper.begin() + 1, wrapper.end());
  // The child's own path: /proc/self/exe of the wrapper would be the wrapper itself.
  std::error_code ec;
  spec.args.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  spec.args.push_back("--gtest_filter=" + test_name);
  spec.env = std::move(env);
  spec.env.emplace_back("VORN_TEST_CHILD", "1");
  auto r = proc::run_captured(spec, {});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return -1;
  if (r->status.as_code() != 0) {
    ADD_FAILURE() << r->out << r->err;
  }
  return r->status.as_code();
}

// The same as the unprivileged user "nobody".
inline int run_test_as_nobody(const std::string& test_name,
                              std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  return run_test_in_child({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"}, test_name,
                           std::move(env));
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool is_test_child() { return ::getenv("VORN_TEST_CHILD") != nullptr; }

}  // namespace vorn::test
