/*
 * Turns a command string into a contained process for either the local shell or a WSL
 * distribution, and runs it with capped, captured output. local_shell_kind picks the argument
 * style from the shell's file name, and build_shell_command builds the argv from it. shell_process
 * adds the working directory and containment, and both the foreground run here and background jobs
 * start from its spec. run_shell_command applies a timeout and output caps and maps the outcome
 * into ShellRunResult. env_dir_text produces the directory text that shell_process expects for
 * each environment.
 */
#include "modules/shell/command.hpp"

#include <algorithm>
#include <cerrno>

#include "modules/workspace/wsl.hpp"
#include "platform/paths.hpp"
#include "support/errors.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vorn::modules::shell {

ShellKind local_shell_kind(std::string_view program) {
  // Only the base name after the last slash or backslash counts, compared case-insensitively. So
  // "C:\Windows\System32\CMD.EXE" is Cmd, and any unrecognised name is treated as a POSIX shell.
  const size_t slash = program.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  if (text::iequals_ascii(name, "cmd.exe")) return ShellKind::Cmd;
  for (std::string_view ps : {"powershell.exe", "powershell", "pwsh.exe", "pwsh"})
    if (text::iequals_ascii(name, ps)) return ShellKind::PowerShell;
  return ShellKind::Posix;
}

Result<proc::Spec> build_shell_command(std::string_view command, const WorkspaceEnv& env,
                                       const std::optional<std::string>& dir, std::string_view local_shell) {
  proc::Spec spec;
  const std::string cmd(command);
  // For a local shell the directory is not part of the argv; shell_process sets it as the process
  // cwd.
  if (!env.is_wsl()) {
    spec.program = std::string(local_shell);
    switch (local_shell_kind(local_shell)) {
      case ShellKind::Cmd: spec.args = {"/C", cmd}; break;
      case ShellKind::PowerShell: spec.args = {"-NoProfile", "-Command", cmd}; break;
      case ShellKind::Posix: spec.args = {"-c", cmd}; break;
    }
    return spec;
  }
  // The distribution name is validated before it becomes an argument of wsl.exe.
  if (auto ok = workspace::validate_wsl_distro(env.distro); !ok) return std::move(ok).take_error();
  spec.program = "wsl.exe";
  spec.args = {"-d", env.distro};
  // Inside WSL the directory is a distribution path passed through --cd, giving for example "-d
  // Ubuntu --cd /home/me --exec sh -lc ls".
  if (dir && !dir->empty()) {
    spec.args.push_back("--cd");
    spec.args.push_back(*dir);
  }
  for (const char* a : {"--exec", "sh", "-lc"}) spec.args.push_back(a);
  spec.args.push_back(cmd);
  return spec;
}

Result<proc::Spec> shell_process(std::string_view command, const WorkspaceEnv& env,
                                 const std::optional<std::string>& dir, std::string_view local_shell) {
  auto spec = build_shell_command(command, env, dir, local_shell);
  if (!spec) return spec;
  // Only local runs map the directory into a cwd, since WSL already has --cd. Containment is set
  // in every case so that the whole group can be killed.
  if (!env.is_wsl() && dir && !dir->empty()) spec->cwd = workspace::map_workspace_path(*dir, env);
  spec->contain = true;
  return spec;
}

ipc::ordered_json to_json(const ShellRunResult& r) {
  ipc::ordered_json j;
  j["stdout"] = r.stdout_text;
  j["stderr"] = r.stderr_text;
  j["exit_code"] = r.exit_code ? ipc::ordered_json(*r.exit_code) : ipc::ordered_json(nullptr);
  j["timed_out"] = r.timed_out;
  j["truncated"] = r.truncated;
  return j;
}

std::chrono::seconds clamp_timeout(std::optional<uint64_t> secs) {
  // A missing timeout takes the default, and every value is clamped into the allowed range.
  const uint64_t s = std::clamp(secs.value_or(kDefaultTimeoutSecs), kMinTimeoutSecs, kMaxTimeoutSecs);
  return std::chrono::seconds(static_cast<int64_t>(s));
}

Result<ShellRunResult> run_shell_command(std::string_view command, const std::optional<std::string>& dir,
                                         const WorkspaceEnv& env, std::chrono::seconds limit,
                                         std::string_view local_shell) {
  auto spec = shell_process(command, env, dir, local_shell);
  if (!spec) return std::move(spec).take_error();
  proc::Limits limits;
  limits.stdout_cap = limits.stderr_cap = kOutputCap;
  limits.timeout = limit;
  // On timeout the whole process group is killed, not only the shell.
  limits.kill_group_after = true;
  auto r = proc::run_captured(*spec, limits);
  if (!r) {
    log::warn(kLogTarget, "shell_run_command spawn failed: {}", r.error());
    return std::move(r).take_error();
  }
  ShellRunResult out;
  out.timed_out = r->timed_out;
  // A timed-out run keeps exit_code empty. Otherwise a status with neither a code nor a signal is
  // reported as ECHILD.
  if (!out.timed_out) {
    if (!r->status.code && !r->status.signal) return err(os_error_text(ECHILD));
    out.exit_code = r->status.as_code();
  }
  out.stdout_text = text::utf8_lossy(r->out);
  out.stderr_text = text::utf8_lossy(r->err);
  // Set when either stream was cut at kOutputCap.
  out.truncated = r->out_truncated || r->err_truncated;
  return out;
}

std::string env_dir_text(const std::filesystem::path& canonical, const WorkspaceEnv& env, std::string_view requested) {
  // A local run uses the canonical path as it is.
  if (!env.is_wsl()) return canonical.native();
  // If the canonical path lies on the WSL share of the same distribution, the rest of the share
  // path becomes an absolute distribution path; a share ("Ubuntu", "home/me") gives "/home/me".
  if (auto share = platform::wsl_share_of(canonical); share && share->first == env.distro) return "/" + share->second;
  // A folder reached through a link that leaves the share: the distribution resolves the text itself.
  return workspace::forward_slashes(text::trim(requested));
}

}  // namespace vorn::modules::shell
