#pragma once
// Which shell a terminal session runs and exactly how it starts: the catalogue of installed shells,
// the default shell, the session environment, and the integration scripts each shell is made to load.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace vorn::modules::pty {

struct ShellEntry {
  std::string name;
  std::string path;
  bool integrated = false;
  bool operator==(const ShellEntry&) const = default;
};

// A terminal child: program, arguments, changes over this process's environment, working directory.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::filesystem::path> cwd;

  void set_env(std::string name, std::optional<std::string> value);
  // The value this command gives the variable, if it changes it.
  const std::optional<std::string>* env_value(std::string_view name) const;
};

// The user's $SHELL, then bash, zsh, fish and sh as /etc/shells or PATH name them; each file once.
std::vector<ShellEntry> list_installed_shells();
std::filesystem::path default_shell_path();
// The lower-cased file stem of the default shell ("bash"); empty when it has none.
std::string default_shell_name();

// The child of a session: the shell given (already accepted from the catalogue) or the default,
// natively or, with a distribution, through wsl.exe with the distribution's login shell. The mark key
// goes to the shell's integration in its environment.
Result<PtyCommand> build_pty_command(const std::optional<std::string>& cwd, const std::optional<std::string>& distro,
                                     bool blocks, const std::optional<std::string>& shell,
                                     const std::string& mark_key);

// A private terminal's shell keeps no history file: the integration scripts drop it after the
// user's start-up files, and fish runs in its private mode. A session that is not private clears the
// mark, so a Vorn started from a private terminal does not hand it on.
void set_private_shell(PtyCommand& cmd, bool on);

// LANG for a terminal child, unless LC_ALL, LC_CTYPE or LANG already names a UTF-8 locale: en_US.UTF-8,
// or C.UTF-8 where that locale is not installed.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
using LocaleCheck = std::function<bool(const char*)>;
std::optional<std::string> utf8_lang_override(const EnvLookup& env, const LocaleCheck& installed);
bool locale_installed(const char* name);

// <home>/.cache/vorn/shell-integration, created with its parents.
Result<std::filesystem::path> shell_integration_dir();
// Inside a distribution: the Linux folder "<home>/.cache/vorn/shell-integration/<kind>" and its host path.
Result<std::pair<std::string, std::filesystem::path>> wsl_shell_integration_dir(std::string_view distro,
                                                                                std::string_view kind);
// Writes the file only when its content differs, through a temporary renamed over it.
Status write_if_changed(const std::filesystem::path& path, std::string_view content);

// The Windows candidate table, as pure logic over a variable lookup and a file test.
struct WindowsHost {
  std::function<std::optional<std::string>(std::string_view)> var;
  std::function<bool(const std::string&)> is_file;
};
std::optional<std::string> find_pwsh_on_path(const WindowsHost& host);
std::vector<ShellEntry> windows_installed_shells(const WindowsHost& host);
std::string windows_default_shell_path(const WindowsHost& host);

}  // namespace vorn::modules::pty
