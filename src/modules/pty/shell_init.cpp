/*
 * Builds the command a terminal session launches: it picks the shell program, sets the terminal
 * environment and working directory, and points bash, zsh or fish at integration scripts it writes
 * to disk. build_pty_command either hands a distribution to build_wsl_command or resolves a native
 * shell. The WSL path probes the login shell through wsl.exe and forwards variables by appending
 * to WSLENV. The native path runs apply_pty_environment and then integrate_native. Scripts go
 * through write_if_changed, so unchanged files are not rewritten. The Windows half is pure logic
 * over a WindowsHost lookup and ranks pwsh, Windows PowerShell, cmd and Git Bash.
 */
#include "modules/pty/shell_init.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "modules/pty/marks.hpp"
#include "modules/pty/scripts.hpp"
#include "modules/workspace/default_dir.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/wsl.hpp"
#include "platform/paths.hpp"
#include "support/atomic_file.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace vorn::modules::pty {
namespace {

namespace fs = std::filesystem;
// kLogCwd tags only the working-directory messages; kInitLog tags every shell-selection and
// integration message, native ones included.
constexpr std::string_view kLogCwd = "vorn_lib::modules::pty::shell_init";
constexpr std::string_view kInitLog = "vorn_lib::modules::pty::shell_init::windows";

// The login shell of the distribution's user: the passwd entry of `id -u` (getent, else /etc/passwd),
// else $SHELL, else /bin/sh.
constexpr std::string_view kLoginShellProbe =
    "uid=$(id -u 2>/dev/null) || uid=''\n"
    "entry=''\n"
    "if [ -n \"$uid\" ] && command -v getent >/dev/null 2>&1; then entry=$(getent passwd \"$uid\" 2>/dev/null); fi\n"
    "if [ -z \"$entry\" ] && [ -n \"$uid\" ] && [ -r /etc/passwd ]; then\n"
    "  entry=$(awk -F: -v u=\"$uid\" '$3 == u { print; exit }' /etc/passwd 2>/dev/null)\n"
    "fi\n"
    "shell=''\n"
    "if [ -n \"$entry\" ]; then shell=${entry##*:}; fi\n"
    "if [ -z \"$shell\" ] && [ -n \"$SHELL\" ]; then shell=$SHELL; fi\n"
    "[ -n \"$shell\" ] || shell=/bin/sh\n"
    "printf '%s' \"$shell\"";

// Passed to fish with -C, it calls __vorn_install_prompt only when that function exists, so a fish
// that never loaded vorn.fish starts without an error.
constexpr std::string_view kFishInstallPrompt = "functions -q __vorn_install_prompt; and __vorn_install_prompt";

// stat follows symlinks, so a link to a regular file counts; a missing path or any other stat
// failure gives false.
bool is_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// access tests execute permission with the real user and group ids of this process.
bool is_executable_file(const fs::path& p) { return is_file(p) && ::access(p.c_str(), X_OK) == 0; }

bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Splits only on '/': "/usr/bin/zsh" gives "zsh", a bare "zsh" stays "zsh", and a path ending in
// '/' gives an empty name.
std::string base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Capitalises only the three integrated shells; any other base name, such as "sh" or "dash", is
// shown as it is.
std::string display_name(const std::string& base) {
  if (base == "bash") return "Bash";
  if (base == "zsh") return "Zsh";
  if (base == "fish") return "Fish";
  return base;
}

// Must match the kinds integrate_native gives scripts, because the catalogue reports this flag to
// callers.
bool has_integration(const std::string& base) { return base == "bash" || base == "zsh" || base == "fish"; }

// Keeps only trimmed lines that start with '/', so blanks and '#' comments drop out; an unreadable
// or missing file yields an empty list because getline fails at once.
std::vector<std::string> etc_shells() {
  std::vector<std::string> out;
  std::ifstream in("/etc/shells");
  std::string line;
  while (std::getline(in, line)) {
    const auto t = text::trim(line);
    if (!t.empty() && t.front() == '/') out.emplace_back(t);
  }
  return out;
}

std::string io_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// create_directories reports no error for a folder that already exists, so repeated calls succeed.
Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("create " + dir.string() + ": " + io_text(ec));
  return {};
}

// Every script is stored with LF endings, and write_if_changed compares against this converted
// text, so identical scripts stay untouched on disk.
std::string lf_only(std::string_view s) { return text::replace_all(s, "\r\n", "\n"); }

// LANG is set only when utf8_lang_override finds no UTF-8 locale in this process's environment;
// otherwise the child inherits the locale variables unchanged.
void ensure_utf8_locale(PtyCommand& cmd) {
  if (auto lang = utf8_lang_override(env_var, locale_installed)) cmd.set_env("LANG", *lang);
}

// Chooses the working directory in this order: the requested cwd, then the cached launch
// directory, then home, each only if it is a directory at this moment. For example, a cwd of a
// deleted folder falls through to the launch directory. When none qualifies, cmd.cwd stays empty
// and the child inherits this process's directory.
void apply_pty_environment(PtyCommand& cmd, const std::optional<std::string>& cwd, bool blocks) {
  cmd.set_env("TERM", "xterm-256color");
  cmd.set_env("COLORTERM", "truecolor");
  cmd.set_env("VORN_TERMINAL", "1");
  // A Vorn started from a block-mode terminal must not hand that mode to its plain terminals.
  cmd.set_env("VORN_BLOCKS", blocks ? std::optional<std::string>("1") : std::nullopt);
  ensure_utf8_locale(cmd);

  std::optional<fs::path> dir;
  if (cwd && is_dir(*cwd)) {
    dir = fs::path(*cwd);
  } else if (auto launch = workspace::cached_launch_dir(); launch && is_dir(*launch)) {
    dir = *launch;
  } else if (auto home = platform::home_dir(); home && is_dir(*home)) {
    dir = *home;
  }
  if (!dir) {
    log::warn(kLogCwd, "pty cwd: no usable directory, inheriting from process");
    return;
  }
  log::info(kLogCwd, "pty cwd: {}", text::utf8_lossy(dir->native()));
  cmd.cwd = *dir;
}

// Stops at the first file that fails, so files written before it stay on disk.
Status write_scripts(const fs::path& dir, std::initializer_list<std::pair<const char*, std::string_view>> files) {
  for (const auto& [name, content] : files)
    if (auto ok = write_if_changed(dir / name, lf_only(content)); !ok) return ok;
  return {};
}

// The user's own zsh folder for VORN_USER_ZDOTDIR; none means HOME.
std::optional<std::string> native_user_zdotdir(const fs::path& integration) {
  // An unset or empty ZDOTDIR means zsh reads HOME, so nothing needs recording.
  auto z = env_var("ZDOTDIR");
  if (!z || z->empty()) return std::nullopt;
  // Started from one of our own zsh sessions: the folder it came from is the user's.
  if (fs::path(*z).lexically_normal() == integration.lexically_normal()) return env_var("VORN_USER_ZDOTDIR");
  return z;
}

// The shell's integration script, and the mark key for it. A shell without a script would leave the
// key in the environment of every program it starts: it gets none.
void integrate_native(PtyCommand& cmd, const std::string& kind, const std::string& mark_key) {
  // Cleared first, so the key reaches the child only after a branch below finishes its
  // integration; any failure or unknown kind leaves it removed.
  cmd.set_env(kMarkKeyVariable, std::nullopt);
  if (kind == "bash") {
    // Each setup runs in an immediately invoked lambda so any failing step returns early. cmd is
    // changed only after every file is written, so a failed bash integration starts bash with no
    // arguments.
    auto done = [&]() -> Status {
      auto root = shell_integration_dir();
      if (!root) return std::move(root).take_error();
      const fs::path dir = *root / "bash";
      if (auto ok = create_dirs(dir); !ok) return ok;
      if (auto ok = write_scripts(dir, {{"bashrc", kBashRc}}); !ok) return ok;
      cmd.args = {"--rcfile", (dir / "bashrc").string(), "-i"};
      cmd.set_env(kMarkKeyVariable, mark_key);
      return {};
    }();
    if (!done) log::warn(kInitLog, "bash shell integration disabled: {}", done.error());
  } else if (kind == "zsh") {
    // Set before the setup so zsh starts as a login shell even when integration fails.
    cmd.args = {"-l"};
    auto done = [&]() -> Status {
      auto root = shell_integration_dir();
      if (!root) return std::move(root).take_error();
      const fs::path dir = *root / "zsh";
      if (auto ok = create_dirs(dir); !ok) return ok;
      if (auto ok = write_scripts(
              dir, {{".zshenv", kZshEnv}, {".zprofile", kZshProfile}, {".zshrc", kZshRc}, {".zlogin", kZshLogin}});
          !ok)
        return ok;
      // native_user_zdotdir reads this process's ZDOTDIR, not cmd's, so pointing cmd's ZDOTDIR at
      // dir next does not affect it. A nested session passes on its inherited VORN_USER_ZDOTDIR.
      if (auto user = native_user_zdotdir(dir)) cmd.set_env("VORN_USER_ZDOTDIR", *user);
      cmd.set_env("ZDOTDIR", dir.string());
      cmd.set_env(kMarkKeyVariable, mark_key);
      return {};
    }();
    if (!done) log::warn(kInitLog, "zsh shell integration disabled: {}", done.error());
  } else if (kind == "fish") {
    cmd.args = {"-i"};
    auto done = [&]() -> Status {
      // fish sources every file in conf.d at start-up, so the script goes into the user's own
      // config folder instead of a private cache folder like bash and zsh.
      const fs::path dir = platform::xdg_config_home() / "fish" / "conf.d";
      if (auto ok = create_dirs(dir); !ok) return ok;
      if (auto ok = write_scripts(dir, {{"vorn.fish", kFishScript}}); !ok) return ok;
      auto features = env_var("fish_features");
      // Appends to an existing value, e.g. "qmark-noglob" becomes "qmark-noglob,no-mark-prompt";
      // an unset or empty value gives just "no-mark-prompt".
      cmd.set_env("fish_features", features && !features->empty() ? *features + ",no-mark-prompt" : "no-mark-prompt");
      // Replaced only on success; after a failure fish keeps the plain "-i" set above.
      cmd.args = {"-i", "-C", std::string(kFishInstallPrompt)};
      cmd.set_env(kMarkKeyVariable, mark_key);
      return {};
    }();
    if (!done) log::warn(kInitLog, "fish shell integration disabled: {}", done.error());
  } else {
    log::info(kInitLog, "spawning {} without shell integration", kind);
  }
}

Result<PtyCommand> build_wsl_command(const std::optional<std::string>& cwd, const std::string& distro, bool blocks,
                                     const std::string& mark_key) {
  // The distribution name is checked before it is handed to wsl.exe or used in any path.
  if (auto ok = workspace::validate_wsl_distro(distro); !ok) return std::move(ok).take_error();
  auto probed = workspace::run_wsl_exec(distro, "sh", "-c", kLoginShellProbe);
  if (!probed) return std::move(probed).take_error();
  // The probe prints without a newline; when it prints nothing, "/bin/sh" is used.
  const std::string shell = workspace::first_nonempty_line(*probed, "/bin/sh");
  // The kind comes from the Linux path, e.g. "/usr/bin/zsh" gives "zsh".
  const std::string kind = base_name(shell);

  std::vector<std::string> tail;
  bool integrated = false;
  if (kind == "zsh") {
    std::optional<std::string> linux_dir, user_dir;
    auto done = [&]() -> Status {
      auto dir = wsl_shell_integration_dir(distro, "zsh");
      if (!dir) return std::move(dir).take_error();
      // Files are written through the host path (second), while linux_dir (first) is the same
      // folder as the distribution sees it, which zsh needs in ZDOTDIR.
      if (auto ok = write_scripts(dir->second, {{".zshenv", kZshEnv},
                                                {".zprofile", kZshProfile},
                                                {".zshrc", kZshRc},
                                                {".zlogin", kZshLogin}});
          !ok)
        return ok;
      linux_dir = dir->first;
      return {};
    }();
    if (!done) {
      log::warn(kInitLog, "WSL zsh shell integration disabled for {}: {}", distro, done.error());
    } else {
      // Asks the distribution's own shell for ZDOTDIR, falling back to HOME when it is unset or
      // empty.
      auto z = workspace::run_wsl_exec(distro, shell, "-c", "printf %s \"${ZDOTDIR:-$HOME}\"");
      if (!z) {
        log::warn(kInitLog, "WSL zsh ZDOTDIR probe failed for {}: {}", distro, z.error());
      } else {
        const std::string u = workspace::first_nonempty_line(*z, "");
        // Skipped when empty or equal to the integration folder, so a session started from an
        // integrated one does not name that folder as the user's.
        if (!u.empty() && u != *linux_dir) user_dir = u;
      }
    }
    // env sets the variables inside the distribution before running the shell, e.g. "env
    // ZDOTDIR=/home/u/.cache/vorn/shell-integration/zsh /usr/bin/zsh -l"; without integration the
    // tail is just "<shell> -l".
    if (linux_dir) {
      integrated = true;
      tail.push_back("env");
      if (user_dir) tail.push_back("VORN_USER_ZDOTDIR=" + *user_dir);
      tail.push_back("ZDOTDIR=" + *linux_dir);
    }
    tail.push_back(shell);
    tail.push_back("-l");
  } else if (kind == "bash") {
    std::optional<std::string> rc;
    auto done = [&]() -> Status {
      auto dir = wsl_shell_integration_dir(distro, "bash");
      if (!dir) return std::move(dir).take_error();
      const std::string linux_rc = dir->first + "/bashrc";
      // The folder already exists from wsl_shell_integration_dir; rc keeps the Linux path because
      // bash inside the distribution reads --rcfile from there.
      if (auto ok = write_if_changed(workspace::wsl_unc_path(distro, linux_rc), lf_only(kBashRc)); !ok) return ok;
      rc = linux_rc;
      return {};
    }();
    if (!done) log::warn(kInitLog, "WSL bash shell integration disabled for {}: {}", distro, done.error());
    tail.push_back(shell);
    if (rc) {
      integrated = true;
      tail.push_back("--rcfile");
      tail.push_back(*rc);
    }
    tail.push_back("-i");
  } else if (kind == "fish") {
    auto done = [&]() -> Status {
      auto home = workspace::wsl_home_dir(distro);
      if (!home) return std::move(home).take_error();
      std::string h = *home;
      while (!h.empty() && h.back() == '/') h.pop_back();
      const fs::path host = workspace::wsl_unc_path(distro, h + "/.config/fish/conf.d");
      if (auto ok = create_dirs(host); !ok) return ok;
      return write_if_changed(host / "vorn.fish", lf_only(kFishScript));
    }();
    if (!done) {
      log::warn(kInitLog, "WSL fish shell integration disabled for {}: {}", distro, done.error());
      tail = {shell, "-i"};
    } else {
      integrated = true;
      // Unlike the native branch, this sets fish_features outright, with no appending to an
      // existing value.
      tail = {"env", "fish_features=no-mark-prompt", shell, "-i", "-C", std::string(kFishInstallPrompt)};
    }
  } else {
    // Any other shell, such as "/bin/dash", runs with no arguments.
    log::info(kInitLog, "unsupported WSL shell '{}', spawning without integration", shell);
    tail.push_back(shell);
  }

  PtyCommand cmd;
  cmd.program = "wsl.exe";
  // An absent or empty cwd becomes "~", which wsl.exe's --cd takes as the user's home.
  const std::string dir = cwd && !cwd->empty() ? *cwd : "~";
  // --exec runs the tail directly without a shell of its own, so tail[0] must be the program to
  // run.
  cmd.args = {"-d", distro, "--cd", dir, "--exec"};
  cmd.args.insert(cmd.args.end(), tail.begin(), tail.end());
  cmd.set_env("TERM", "xterm-256color");
  cmd.set_env("COLORTERM", "truecolor");
  cmd.set_env("VORN_TERMINAL", "1");
  ensure_utf8_locale(cmd);
  // The tool hands listed variables on into the distribution; block mode and the mark key (only for
  // a shell whose script takes it out of the environment) travel the same way.
  std::string forward = "TERM:COLORTERM:VORN_TERMINAL";
  cmd.set_env(kMarkKeyVariable, integrated ? std::optional<std::string>(mark_key) : std::nullopt);
  if (integrated) forward += std::string(":") + kMarkKeyVariable;
  // LANG is forwarded only when ensure_utf8_locale set it on this command.
  if (cmd.env_value("LANG")) forward += ":LANG";
  if (blocks) {
    cmd.set_env("VORN_BLOCKS", "1");
    forward += ":VORN_BLOCKS";
  } else {
    cmd.set_env("VORN_BLOCKS", std::nullopt);
  }
  auto wslenv = env_var("WSLENV");
  // Appends to this process's WSLENV, e.g. "FOO/u" becomes "FOO/u:TERM:COLORTERM:VORN_TERMINAL"
  // plus any optional names added above.
  cmd.set_env("WSLENV", wslenv && !wslenv->empty() ? *wslenv + ":" + forward : forward);
  log::info(kInitLog, "spawning WSL shell: {} ({})", distro, shell);
  return cmd;
}

}  // namespace

// Setting a name again replaces its value in place, keeping its first position; nullopt is stored
// as an entry, not erased, so a removal stays recorded.
void PtyCommand::set_env(std::string name, std::optional<std::string> value) {
  for (auto& [k, v] : env)
    if (k == name) {
      v = std::move(value);
      return;
    }
  env.emplace_back(std::move(name), std::move(value));
}

// Returns null when the command leaves the variable alone, or a pointer to nullopt when it removes
// it. A later set_env that adds a name can reallocate env and invalidate the pointer.
const std::optional<std::string>* PtyCommand::env_value(std::string_view name) const {
  for (const auto& [k, v] : env)
    if (k == name) return &v;
  return nullptr;
}

void set_private_shell(PtyCommand& cmd, bool on) {
  // Turning privacy off removes VORN_PRIVATE only; a fish_private_mode set earlier stays as it is.
  if (!on) {
    cmd.set_env("VORN_PRIVATE", std::nullopt);
    return;
  }
  cmd.set_env("VORN_PRIVATE", "1");
  cmd.set_env("fish_private_mode", "1");
  // A distribution's shell gets the variables the way block mode travels.
  if (const auto* wslenv = cmd.env_value("WSLENV"); wslenv && *wslenv) {
    const std::string forward = **wslenv + ":VORN_PRIVATE:fish_private_mode";
    cmd.set_env("WSLENV", forward);
  }
}

std::vector<ShellEntry> list_installed_shells() {
  std::vector<ShellEntry> out;
  std::vector<fs::path> seen;
  // Duplicates are found by canonical path, or by the given path when canonicalisation fails. On a
  // system where /bin links to /usr/bin, /bin/bash and /usr/bin/bash count once, under the path
  // seen first.
  auto add = [&](const fs::path& p) {
    // A relative $SHELL or a non-executable file is ignored.
    if (!p.is_absolute() || !is_executable_file(p)) return;
    std::error_code ec;
    const fs::path canon = fs::canonical(p, ec);
    const fs::path key = ec ? p : canon;
    for (const auto& s : seen)
      if (s == key) return;
    seen.push_back(key);
    const std::string base = base_name(p.string());
    out.push_back({display_name(base), text::utf8_lossy(p.native()), has_integration(base)});
  };
  if (auto sh = env_var("SHELL"); sh && !sh->empty()) add(*sh);
  const auto listed = etc_shells();
  // For each name, the first executable /etc/shells entry with that base name wins; only when none
  // qualifies is PATH searched.
  for (const char* name : {"bash", "zsh", "fish", "sh"}) {
    std::optional<fs::path> found;
    for (const auto& l : listed)
      if (base_name(l) == name && is_executable_file(l)) {
        found = fs::path(l);
        break;
      }
    if (!found) found = proc::find_executable(name);
    if (found) add(*found);
  }
  return out;
}

fs::path default_shell_path() {
  // An absolute, executable $SHELL wins; then the first catalogue entry; "/bin/sh" is the last
  // resort and is returned without checking it exists.
  if (auto sh = env_var("SHELL"); sh && !sh->empty() && sh->front() == '/' && is_executable_file(*sh)) return *sh;
  auto shells = list_installed_shells();
  if (!shells.empty()) return shells.front().path;
  return "/bin/sh";
}

std::string default_shell_name() {
  const fs::path p = default_shell_path();
  const std::string stem = p.stem().string();
  // "/usr/bin/Zsh" gives "zsh"; a stem that is not valid UTF-8 gives an empty name.
  if (stem.empty() || !text::is_valid_utf8(stem)) return "";
  return text::to_lower_ascii(stem);
}

Result<PtyCommand> build_pty_command(const std::optional<std::string>& cwd, const std::optional<std::string>& distro,
                                     bool blocks, const std::optional<std::string>& shell,
                                     const std::string& mark_key) {
  // A distribution takes precedence, and the requested shell is then ignored because the
  // distribution's login shell is used.
  if (distro) return build_wsl_command(cwd, *distro, blocks, mark_key);
  PtyCommand cmd;
  if (shell) {
    const std::string t(text::trim(*shell));
    // A requested shell is used only if its trimmed path is a regular file; otherwise the default
    // shell is used without any error.
    if (!t.empty() && is_file(t)) cmd.program = t;
  }
  if (cmd.program.empty()) cmd.program = default_shell_path().string();
  const std::string kind = base_name(cmd.program);
  apply_pty_environment(cmd, cwd, blocks);
  integrate_native(cmd, kind, mark_key);
  log::info(kInitLog, "spawning shell: {}", cmd.program);
  return cmd;
}

std::optional<std::string> utf8_lang_override(const EnvLookup& env, const LocaleCheck& installed) {
  // Stops at the first variable naming UTF-8 in any case: LANG=de_DE.utf8 upper-cases to
  // "DE_DE.UTF8", which matches, so nothing is overridden. LC_ALL=C with LANG unset finds no match
  // and gets an override.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    auto v = env(name);
    if (!v || !text::is_valid_utf8(*v)) continue;
    std::string up = *v;
    // Upper-cases ASCII letters only; other bytes pass through unchanged.
    for (char& c : up)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up.find("UTF-8") != std::string::npos || up.find("UTF8") != std::string::npos) return std::nullopt;
  }
  // Minimal systems carry only C.UTF-8; naming a missing locale makes every shell complain.
  return installed("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
}

bool locale_installed(const char* name) {
  // Only LC_CTYPE data is requested, and the locale is freed at once because only whether it loads
  // matters.
  locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (!l) return false;
  ::freelocale(l);
  return true;
}

Result<fs::path> shell_integration_dir() {
  auto home = platform::home_dir();
  if (!home) return err("could not resolve home dir");
  // Created on every call, so a deleted cache folder comes back the next time a shell starts.
  const fs::path dir = *home / ".cache" / "vorn" / "shell-integration";
  if (auto ok = create_dirs(dir); !ok) return std::move(ok).take_error();
  return dir;
}

Result<std::pair<std::string, fs::path>> wsl_shell_integration_dir(std::string_view distro, std::string_view kind) {
  auto home = workspace::wsl_home_dir(distro);
  if (!home) return std::move(home).take_error();
  std::string h = *home;
  while (!h.empty() && h.back() == '/') h.pop_back();
  // The Linux path is for use inside the distribution; the UNC path built from it is where this
  // process writes the same folder.
  std::string linux_dir = h + "/.cache/vorn/shell-integration/" + std::string(kind);
  fs::path host = workspace::wsl_unc_path(distro, linux_dir);
  if (auto ok = create_dirs(host); !ok) return std::move(ok).take_error();
  return std::pair{std::move(linux_dir), std::move(host)};
}

Status write_if_changed(const fs::path& path, std::string_view content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      if (ss.str() == content) return {};
    }
  }
  fs::path tmp = path;
  // The temporary sits beside its target, e.g. "bashrc.__vorn_tmp__", so the rename stays inside
  // one folder.
  tmp += ".__vorn_tmp__";
  if (auto e = replace_file_atomic(path, tmp, content)) {
    // The error names the step that failed: writing the temporary, or renaming it over the target.
    if (e->step == AtomicWriteError::Step::Write) return err("write " + tmp.string() + ": " + os_error_text(e->code));
    return err("rename " + tmp.string() + " -> " + path.string() + ": " + os_error_text(e->code));
  }
  return {};
}

// Windows candidates ------------------------------------------------------------------------------

namespace {

// A backslash is added only after a non-empty base that does not already end in a separator:
// ("C:\Windows", {"System32", "cmd.exe"}) gives "C:\Windows\System32\cmd.exe", and an empty base
// gives just "pwsh.exe".
std::string win_join(std::string base, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base.push_back('\\');
    base += p;
  }
  return base;
}

std::string system_root(const WindowsHost& host) {
  auto r = host.var("SystemRoot");
  return r && !r->empty() ? *r : "C:\\Windows";
}

// ";"-separated, double quotes grouping.
std::vector<std::string> split_windows_path_list(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

// Returns the first PATH folder holding pwsh.exe, in PATH order; an unset PATH gives none.
std::optional<std::string> find_pwsh_on_path(const WindowsHost& host) {
  auto path = host.var("PATH");
  if (!path) return std::nullopt;
  for (const auto& dir : split_windows_path_list(*path)) {
    const std::string p = win_join(dir, {"pwsh.exe"});
    if (host.is_file(p)) return p;
  }
  return std::nullopt;
}

// Only existing files are listed: pwsh from PATH or else Program Files\PowerShell\7, then Windows
// PowerShell, then cmd. Git Bash is the first hit over three bases and three layouts, so at most
// one entry is added.
std::vector<ShellEntry> windows_installed_shells(const WindowsHost& host) {
  std::vector<ShellEntry> out;
  auto add = [&](const char* name, const std::string& p, bool integrated) {
    if (host.is_file(p)) out.push_back({name, p, integrated});
  };
  if (auto pwsh = find_pwsh_on_path(host)) {
    add("PowerShell", *pwsh, true);
  } else if (auto pf = host.var("ProgramFiles")) {
    add("PowerShell", win_join(*pf, {"PowerShell", "7", "pwsh.exe"}), true);
  }
  const std::string root = system_root(host);
  add("Windows PowerShell", win_join(root, {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"}), true);
  add("Command Prompt", win_join(root, {"System32", "cmd.exe"}), false);
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"}) {
    auto base = host.var(var);
    if (!base) continue;
    for (auto rel : {std::initializer_list<std::string_view>{"Git", "bin", "bash.exe"},
                     std::initializer_list<std::string_view>{"Git", "usr", "bin", "bash.exe"},
                     std::initializer_list<std::string_view>{"Programs", "Git", "bin", "bash.exe"}}) {
      const std::string p = win_join(*base, rel);
      if (host.is_file(p)) {
        out.push_back({"Git Bash", p, true});
        return out;
      }
    }
  }
  return out;
}

// Follows the catalogue's preference order, but cmd.exe is returned without checking that it
// exists.
std::string windows_default_shell_path(const WindowsHost& host) {
  if (auto pwsh = find_pwsh_on_path(host)) return *pwsh;
  if (auto pf = host.var("ProgramFiles")) {
    const std::string p = win_join(*pf, {"PowerShell", "7", "pwsh.exe"});
    if (host.is_file(p)) return p;
  }
  const std::string root = system_root(host);
  const std::string ps = win_join(root, {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"});
  if (host.is_file(ps)) return ps;
  return win_join(root, {"System32", "cmd.exe"});
}

}  // namespace vorn::modules::pty
