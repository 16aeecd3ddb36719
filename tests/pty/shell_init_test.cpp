// Shell discovery, launch commands, the session environment and the integration scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "modules/pty/scripts.hpp"
#include "modules/pty/shell_init.hpp"
#include "support/helpers.hpp"
#include "support/process.hpp"

namespace vorn::modules::pty {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kKey = "0123456789abcdef0123456789abcdef";

std::optional<std::string> env_of(const PtyCommand& c, const std::string& name) {
  auto v = c.env_value(name);
  return v ? *v : std::nullopt;
}

bool env_removed(const PtyCommand& c, const std::string& name) {
  auto v = c.env_value(name);
  return v && !*v;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Locale, Utf8LangOverride) {
  struct Case {
    std::map<std::string, std::string> env;
    bool en_us_installed;
    std::optional<std::string> lang;
  };
  const std::vector<Case> cases = {
      {{}, true, "en_US.UTF-8"},
      {{}, false, "C.UTF-8"},
      {{{"LANG", "de_DE.utf8"}}, false, std::nullopt},
      {{{"LC_CTYPE", "C.UTF-8"}}, true, std::nullopt},
      {{{"LC_ALL", "C"}}, true, "en_US.UTF-8"},
      {{{"LC_ALL", "C"}}, false, "C.UTF-8"},
      {{{"LANG", "POSIX"}, {"LC_ALL", "fr_FR.UTF8"}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const char* n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto installed = [&](const char* n) { return std::string(n) == "en_US.UTF-8" ? c.en_us_installed : true; };
    EXPECT_EQ(utf8_lang_override(lookup, installed), c.lang);
  }
  EXPECT_TRUE(locale_installed("C.UTF-8"));
  EXPECT_FALSE(locale_installed("xx_NOPE.UTF-8"));
}

TEST(ShellCatalogue, UserShellFirstEachFileOnce) {
  ScopedEnv shell("SHELL", "/usr/bin/zsh");
  const auto shells = list_installed_shells();
  ASSERT_GE(shells.size(), 4u);
  EXPECT_EQ(shells[0], (ShellEntry{"Zsh", "/usr/bin/zsh", true}));
  std::vector<std::string> names;
  std::set<fs::path> files;
  for (const auto& s : shells) {
    names.push_back(s.name);
    EXPECT_TRUE(files.insert(fs::canonical(s.path)).second) << s.path << " twice";
  }
  EXPECT_THAT(names, ElementsAre("Zsh", "Bash", "Fish", "sh"));
  EXPECT_FALSE(shells[3].integrated);
  EXPECT_EQ(default_shell_name(), "zsh");
  ScopedEnv none("SHELL", std::nullopt);
  EXPECT_EQ(list_installed_shells()[0].name, "Bash");
  EXPECT_EQ(default_shell_name(), "bash");
}

class LaunchTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv x{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  ScopedEnv z{"ZDOTDIR", std::nullopt};
  ScopedEnv b{"VORN_BLOCKS", "1"};
  fs::path integration = home.path() / ".cache/vorn/shell-integration";
};

TEST_F(LaunchTest, BashLoadsItsRcFile) {
  auto cmd = build_pty_command(std::nullopt, std::nullopt, false, "  /usr/bin/bash  ", kKey);
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->program, "/usr/bin/bash");
  EXPECT_THAT(cmd->args, ElementsAre("--rcfile", (integration / "bash/bashrc").string(), "-i"));
  EXPECT_EQ(slurp(integration / "bash/bashrc"), kBashRc);
  EXPECT_EQ(env_of(*cmd, "TERM"), "xterm-256color");
  EXPECT_EQ(env_of(*cmd, "COLORTERM"), "truecolor");
  EXPECT_EQ(env_of(*cmd, "VORN_TERMINAL"), "1");
  EXPECT_EQ(env_of(*cmd, "VORN_MARK_KEY"), kKey);
  // Not a block terminal, even when this process came from one.
  EXPECT_TRUE(env_removed(*cmd, "VORN_BLOCKS"));
  EXPECT_EQ(cmd->cwd, home.path());

  auto blocks = build_pty_command(home.path().string() + "/nowhere", std::nullopt, true, std::nullopt, kKey);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(env_of(*blocks, "VORN_BLOCKS"), "1");
  EXPECT_EQ(blocks->cwd, home.path());
}

TEST_F(LaunchTest, ZshAndFishGetTheirFolders) {
  ScopedEnv user("ZDOTDIR", (home.path() / "zdot").string());
  auto zsh = build_pty_command(home.path().string(), std::nullopt, false, "/usr/bin/zsh", kKey);
  ASSERT_TRUE(zsh);
  EXPECT_THAT(zsh->args, ElementsAre("-l"));
  EXPECT_EQ(env_of(*zsh, "ZDOTDIR"), (integration / "zsh").string());
  EXPECT_EQ(env_of(*zsh, "VORN_USER_ZDOTDIR"), (home.path() / "zdot").string());
  EXPECT_EQ(env_of(*zsh, "VORN_MARK_KEY"), kKey);
  for (const char* f : {".zshenv", ".zprofile", ".zshrc", ".zlogin"}) EXPECT_TRUE(fs::exists(integration / "zsh" / f)) << f;

  auto fish = build_pty_command(std::nullopt, std::nullopt, false, "/usr/bin/fish", kKey);
  ASSERT_TRUE(fish);
  EXPECT_THAT(fish->args, ElementsAre("-i", "-C", "functions -q __vorn_install_prompt; and __vorn_install_prompt"));
  EXPECT_EQ(env_of(*fish, "fish_features"), "no-mark-prompt");
  EXPECT_EQ(env_of(*fish, "VORN_MARK_KEY"), kKey);
  EXPECT_EQ(slurp(home.path() / ".config/fish/conf.d/vorn.fish"), kFishScript);

  // A shell without a script starts plain; a missing file falls back to the default shell.
  ScopedEnv sh("SHELL", "/usr/bin/bash");
  auto plain = build_pty_command(std::nullopt, std::nullopt, false, "/bin/sh", kKey);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->args.empty());
  // No script takes the key out of its environment: every program it started would know it.
  EXPECT_TRUE(env_removed(*plain, "VORN_MARK_KEY"));
  auto missing = build_pty_command(std::nullopt, std::nullopt, false, "/nonexistent/shell", kKey);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->program, "/usr/bin/bash");
}

TEST_F(LaunchTest, ScriptsAreRewrittenOnlyWhenChanged) {
  ASSERT_TRUE(build_pty_command(std::nullopt, std::nullopt, false, "/usr/bin/bash", kKey));
  const fs::path rc = integration / "bash/bashrc";
  const auto stamp = fs::last_write_time(rc) - std::chrono::hours(1);
  fs::last_write_time(rc, stamp);
  ASSERT_TRUE(build_pty_command(std::nullopt, std::nullopt, false, "/usr/bin/bash", kKey));
  EXPECT_EQ(fs::last_write_time(rc), stamp);
  std::ofstream(rc) << "edited";
  ASSERT_TRUE(build_pty_command(std::nullopt, std::nullopt, false, "/usr/bin/bash", kKey));
  EXPECT_EQ(slurp(rc), kBashRc);
  EXPECT_FALSE(fs::exists(integration / "bash/bashrc.__vorn_tmp__"));
}

TEST_F(LaunchTest, IntegrationFailureStartsThePlainShell) {
  // The cache folder cannot be created: a file stands where it would go.
  std::ofstream(home.path() / ".cache") << "x";
  auto cmd = build_pty_command(std::nullopt, std::nullopt, false, "/usr/bin/bash", kKey);
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd->args.empty());
  EXPECT_TRUE(env_removed(*cmd, "VORN_MARK_KEY"));
}

class WslLaunch : public LaunchTest {
 protected:
  void SetUp() override {
    std::ofstream(root.path() / ".fake-wsl-default") << "Deb";
    root.write("Deb/.fake-wsl", "home=/home/ann\n");
    root.mkdir("Deb/home/ann");
  }
  // The passwd entry the distribution reports for its user.
  void login_shell(const std::string& shell) {
    auto getent = bin.write("getent", "#!/bin/sh\necho 'ann:x:1000:1000::/home/ann:" + shell + "'\n");
    fs::permissions(getent, fs::perms::owner_all);
  }
  TempDir root, bin, log_dir;
  ScopedEnv wsl_root{"VORN_WSL_ROOT", root.path().string()};
  ScopedEnv path{"PATH", bin.path().string() + ":" + VORN_TEST_FAKE_BIN + ":" + ::getenv("PATH")};
};

TEST_F(WslLaunch, ZshGetsBothFolders) {
  login_shell("/usr/bin/zsh");
  auto cmd = build_pty_command(std::nullopt, "Deb", true, "/usr/bin/fish", kKey);
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->program, "wsl.exe");
  // The probe of ZDOTDIR runs zsh here, which answers HOME: the distribution's /home/ann.
  EXPECT_THAT(cmd->args, ElementsAre("-d", "Deb", "--cd", "~", "--exec", "env", "VORN_USER_ZDOTDIR=/home/ann",
                                     "ZDOTDIR=/home/ann/.cache/vorn/shell-integration/zsh", "/usr/bin/zsh", "-l"));
  EXPECT_EQ(slurp(root.path() / "Deb/home/ann/.cache/vorn/shell-integration/zsh/.zshrc"), kZshRc);
  EXPECT_EQ(env_of(*cmd, "VORN_BLOCKS"), "1");
  EXPECT_THAT(env_of(*cmd, "WSLENV").value_or(""), HasSubstr("VORN_TERMINAL:VORN_MARK_KEY"));
  EXPECT_EQ(env_of(*cmd, "VORN_MARK_KEY"), kKey);
  EXPECT_FALSE(cmd->cwd);
}

TEST_F(WslLaunch, BashFishAndOthers) {
  login_shell("/bin/bash");
  auto bash = build_pty_command("/home/ann/src", "Deb", false, std::nullopt, kKey);
  ASSERT_TRUE(bash);
  EXPECT_THAT(bash->args, ElementsAre("-d", "Deb", "--cd", "/home/ann/src", "--exec", "/bin/bash", "--rcfile",
                                      "/home/ann/.cache/vorn/shell-integration/bash/bashrc", "-i"));
  EXPECT_TRUE(fs::exists(root.path() / "Deb/home/ann/.cache/vorn/shell-integration/bash/bashrc"));

  login_shell("/usr/bin/fish");
  auto fish = build_pty_command(std::nullopt, "Deb", false, std::nullopt, kKey);
  ASSERT_TRUE(fish);
  EXPECT_THAT(fish->args, ElementsAre("-d", "Deb", "--cd", "~", "--exec", "env", "fish_features=no-mark-prompt",
                                      "/usr/bin/fish", "-i", "-C",
                                      "functions -q __vorn_install_prompt; and __vorn_install_prompt"));
  EXPECT_TRUE(fs::exists(root.path() / "Deb/home/ann/.config/fish/conf.d/vorn.fish"));

  login_shell("/bin/dash");
  auto dash = build_pty_command(std::nullopt, "Deb", false, std::nullopt, kKey);
  ASSERT_TRUE(dash);
  EXPECT_THAT(dash->args, ElementsAre("-d", "Deb", "--cd", "~", "--exec", "/bin/dash"));
  EXPECT_TRUE(env_removed(*dash, "VORN_MARK_KEY"));
  EXPECT_THAT(env_of(*dash, "WSLENV").value_or(""), Not(HasSubstr("VORN_MARK_KEY")));

  EXPECT_EQ(build_pty_command(std::nullopt, "Nope", false, std::nullopt, kKey).error(),
            "There is no distribution with the supplied name.");
  EXPECT_EQ(build_pty_command(std::nullopt, ".hidden", false, std::nullopt, kKey).error(),
            "unsafe WSL distro name: .hidden");
}

TEST(WindowsShells, CandidateTable) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::set<std::string> files;
    std::vector<std::string> listed;
    std::string default_shell;
  };
  const std::string ps = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const std::string cmd = "C:\\Windows\\System32\\cmd.exe";
  const std::vector<Case> cases = {
      {{{"PATH", "C:\\a;\"C:\\p 7\";C:\\b"}, {"ProgramFiles", "C:\\PF"}},
       {"C:\\p 7\\pwsh.exe", "C:\\PF\\PowerShell\\7\\pwsh.exe", ps, cmd},
       {"PowerShell=C:\\p 7\\pwsh.exe", "Windows PowerShell=" + ps, "Command Prompt=" + cmd},
       "C:\\p 7\\pwsh.exe"},
      {{{"ProgramFiles", "C:\\PF"}}, {ps, cmd}, {"Windows PowerShell=" + ps, "Command Prompt=" + cmd}, ps},
      {{}, {cmd}, {"Command Prompt=" + cmd}, cmd},
      {{{"SystemRoot", "D:\\Win"}}, {}, {}, "D:\\Win\\System32\\cmd.exe"},
      {{{"LocalAppData", "C:\\L"}, {"ProgramFiles", "C:\\PF"}},
       {"C:\\L\\Programs\\Git\\bin\\bash.exe", "C:\\PF\\Git\\bin\\bash.exe"},
       {"Git Bash=C:\\PF\\Git\\bin\\bash.exe"},
       cmd},
      {{{"LocalAppData", "C:\\L"}}, {"C:\\L\\Programs\\Git\\bin\\bash.exe"}, {"Git Bash=C:\\L\\Programs\\Git\\bin\\bash.exe"}, cmd},
  };
  for (const auto& c : cases) {
    WindowsHost host{[&](std::string_view n) -> std::optional<std::string> {
                       auto it = c.vars.find(std::string(n));
                       if (it == c.vars.end()) return std::nullopt;
                       return it->second;
                     },
                     [&](const std::string& p) { return c.files.count(p) > 0; }};
    std::vector<std::string> listed;
    for (const auto& e : windows_installed_shells(host)) listed.push_back(e.name + "=" + e.path);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(windows_default_shell_path(host), c.default_shell);
  }
}

// What each script makes its shell write, run by the shell itself without a terminal.
std::string run_shell(const std::string& program, const std::string& script, const fs::path& home) {
  proc::Spec spec;
  spec.program = program;
  spec.args = {"-c", script};
  spec.env = {{"HOME", home.string()},
              {"VORN_TERMINAL", "1"},
              {"VORN_MARK_KEY", kKey},
              {"XDG_CONFIG_HOME", (home / ".cfg").string()}};
  auto r = proc::run_captured(spec, {});
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? r->out : "";
}

TEST(IntegrationScripts, EncodeTheWorkingDirectoryAndLoadOnce) {
  TempDir t;
  const auto dir = t.mkdir("\xc3\xa4 b");
  const std::string encoded = (t.path() / "%C3%A4%20b").string();
  t.write("bashrc", std::string(kBashRc));
  t.write("zshenv", std::string(kZshEnv));
  t.write("zshrc", std::string(kZshRc));
  t.write("vorn.fish", std::string(kFishScript));
  const std::string cd = "cd '" + dir.string() + "'; ";
  // The key is taken from the environment by the first file zsh reads.
  const std::string zsh_rc = "source " + (t / "zshenv").string() + "; source " + (t / "zshrc").string();
  EXPECT_THAT(run_shell("/usr/bin/bash", ". " + (t / "bashrc").string() + "; " + cd + "_vorn_precmd", t.path()),
              HasSubstr("\x1b]7;" + kKey + ";file://"));
  EXPECT_THAT(run_shell("/usr/bin/bash", ". " + (t / "bashrc").string() + "; " + cd + "_vorn_precmd", t.path()),
              HasSubstr(encoded + "\x1b\\"));
  EXPECT_THAT(run_shell("/usr/bin/zsh", zsh_rc + "; " + cd + "_vorn_precmd", t.path()),
              HasSubstr(encoded + "\x1b\\"));
  EXPECT_THAT(run_shell("/usr/bin/fish", "source " + (t / "vorn.fish").string() + "; " + cd + "fish_prompt", t.path()),
              HasSubstr(encoded + "\x1b\\"));

  EXPECT_EQ(run_shell("/usr/bin/bash",
                      ". " + (t / "bashrc").string() + " >/dev/null; . " + (t / "bashrc").string() +
                          " >/dev/null; printf '%s' \"$PROMPT_COMMAND\"",
                      t.path()),
            "_vorn_precmd");
  EXPECT_EQ(run_shell("/usr/bin/zsh",
                      zsh_rc + " >/dev/null; source " + (t / "zshrc").string() +
                          " >/dev/null; printf '%s' \"${precmd_functions[*]}\"",
                      t.path()),
            "_vorn_precmd");
  // Command text: control characters become blanks, at most 256 characters.
  const std::string long_line(300, 'a');
  EXPECT_EQ(run_shell("/usr/bin/zsh",
                      zsh_rc + " >/dev/null; _vorn_preexec $'ls\\tx\\ny'; _vorn_preexec " +
                          long_line,
                      t.path()),
            "\x1b]133;" + kKey + ";C;ls x y\x1b\\\x1b]133;" + kKey + ";C;" + std::string(256, 'a') + "\x1b\\");
}

TEST(IntegrationScripts, TextsCarryTheirContract) {
  for (auto s : {kBashRc, kZshEnv, kZshProfile, kZshRc, kZshLogin, kFishScript, kPowerShellProfile}) {
    EXPECT_TRUE(s.starts_with("# vorn-shell-integration ("));
    EXPECT_EQ(s.find('\r'), std::string_view::npos);
  }
  // The last status of a start-up file becomes the first prompt's: these end with ":".
  for (auto s : {kBashRc, kZshEnv, kZshProfile, kZshRc, kZshLogin}) EXPECT_TRUE(s.ends_with("\n:\n"));
  // PowerShell cannot run here: its text is checked for the marks and the contract instead.
  const std::string ps(kPowerShellProfile);
  for (const char* needle : {"$global:__VORN_HOOKS_LOADED", "]133;$k;D;$status$st", "]133;$k;A$st", "]133;$k;B$st",
                             "]7;$k;file://", "]133;$($global:__vorn_mark_key);C;$text", "Env:VORN_MARK_KEY",
                             "PSConsoleHostReadLine", "__vorn_user_prompt",
                             "$global:__vorn_block_seen", "$env:VORN_BLOCKS", "Substring(0, 256)", "$st = \"$e\\\""})
    EXPECT_THAT(ps, HasSubstr(needle));
}

}  // namespace
}  // namespace vorn::modules::pty
