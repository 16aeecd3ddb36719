/*
 * Keeps a shell session's working directory across commands that each run in a fresh shell.
 * Opening a session picks the starting directory and a marker, then stores the session in the
 * state's table. Each run wraps the command in a trailer that prints the marker and the directory
 * the shell ended in. The output goes through run_shell_command and is split at the marker, and
 * the printed directory is adopted only when it exists on the host. The directory is read and
 * written under the session's mutex, so concurrent runs of one session see it whole.
 */
#include "modules/shell/session.hpp"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "modules/shell/shell.hpp"
#include "modules/workspace/wsl.hpp"
#include "platform/paths.hpp"
#include "support/text.hpp"

namespace vorn::modules::shell {

// Returns a copy taken under the lock, so a caller never holds a reference that a concurrent
// set_cwd could change.
std::string ShellSession::cwd() const {
  std::lock_guard lock(m_);
  return cwd_;
}

void ShellSession::set_cwd(std::string dir) {
  std::lock_guard lock(m_);
  cwd_ = std::move(dir);
}

ipc::ordered_json to_json(const ShellSessionRunResult& r) {
  ipc::ordered_json j = to_json(r.run);
  j["cwd_after"] = r.cwd_after;
  return j;
}

// The counter value n alone keeps markers distinct within this process. The first field mixes the
// rotated counter, the process id shifted left by 31 and the wall-clock nanoseconds, so markers
// also differ between processes; a clock before the epoch counts as 0. The text is 46 characters,
// which fits the 64-byte buffer with its NUL. Example: for the second marker n is 1, so the text
// ends "_0000000000000001__".
std::string make_session_marker() {
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t nanos =
      since.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  const uint64_t a = std::rotl(n, 17) ^ (static_cast<uint64_t>(platform::process_id()) << 31) ^ nanos;
  char buf[64];
  std::snprintf(buf, sizeof buf, "__VORN_CWD_%016" PRIx64 "_%016" PRIx64 "__", a, n);
  return buf;
}

// The POSIX trailer saves $? straight after the command, because the printf would otherwise
// replace it as the exit status. The leading "\n" puts the marker at the start of a line even when
// the command's output lacked a final line feed. PowerShell takes $LASTEXITCODE when a native
// program set it, else 0 or 1 from $?; "`n" is its line feed. For cmd.exe, pop_back only removes
// the line feed added above.
std::string session_script(std::string_view command, std::string_view marker, ShellKind kind) {
  std::string s(command);
  s += '\n';
  switch (kind) {
    case ShellKind::Posix:
      s += "__vorn_rc=$?\n";
      s += "printf '\\n%s%s\\n' '";
      s += marker;
      s += "' \"$(pwd)\"\n";
      s += "exit $__vorn_rc\n";
      break;
    case ShellKind::PowerShell:
      s += "$__vorn_rc = if ($null -ne $LASTEXITCODE) { $LASTEXITCODE } elseif ($?) { 0 } else { 1 }\n";
      s += "\"`n";
      s += marker;
      s += "$($PWD.Path)\"\n";
      s += "exit $__vorn_rc\n";
      break;
    case ShellKind::Cmd: s.pop_back(); break;
  }
  return s;
}

// rfind skips any copy of the marker earlier in the command's own output, since the trailer prints
// last. Example: "hi\n\n__M__/tmp\n" with marker "__M__" gives output "hi" and dir "/tmp". No
// marker, as after a timeout kill or a cmd.exe run, gives none.
std::optional<MarkerSplit> split_at_marker(std::string_view out, std::string_view marker) {
  const size_t p = out.rfind(marker);
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view before = out.substr(0, p);
  while (!before.empty() && before.back() == '\n') before.remove_suffix(1);
  std::string_view after = out.substr(p + marker.size());
  after = after.substr(0, after.find('\n'));
  return MarkerSplit{std::string(before), std::string(text::trim(after))};
}

namespace {

bool is_existing_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// WSL runs always go through a POSIX shell inside the distribution; locally the kind follows
// kLocalShell, which "/bin/sh" makes Posix.
ShellKind run_kind(const WorkspaceEnv& env) { return env.is_wsl() ? ShellKind::Posix : local_shell_kind(kLocalShell); }

}  // namespace

// An authorised cwd is used in the environment's terms. Without one, a local session starts in the
// home folder, or "/" when no home is known. A WSL session asks the distribution for its home and
// fails if that fails.
Result<uint32_t> open_shell_session(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                    const std::optional<std::string>& cwd, const std::optional<WorkspaceEnv>& env_arg) {
  const WorkspaceEnv env = env_arg.value_or(WorkspaceEnv{});
  auto checked = registry.resolve_authorized_cwd(cwd, env);
  if (!checked) return std::move(checked).take_error();
  std::string dir;
  if (*checked) {
    dir = env_dir_text(**checked, env, *cwd);
  } else if (!env.is_wsl()) {
    const auto home = platform::home_dir();
    dir = home ? workspace::display_path(*home) : "/";
  } else {
    auto home = workspace::wsl_home_dir(env.distro);
    if (!home) return std::move(home).take_error();
    dir = std::move(*home);
  }
  auto session = std::make_shared<ShellSession>(make_session_marker(), env, std::move(dir));
  return state.sessions.add(std::move(session));
}

// The run's own directory replaces the session's only while accepts_run_cwd holds, and that flag
// is cleared after the first run that returns without error; later runs start where the previous
// shell ended. The printed directory is checked against the session's own environment, not a
// per-run override. If the marker is missing, stdout is kept whole and the directory is unchanged.
Result<ShellSessionRunResult> shell_session_worker(const SessionRun& run, ShellSession& session) {
  const std::string_view command = text::trim(run.command);
  if (command.empty()) return err("empty command");
  const WorkspaceEnv env = run.workspace.value_or(session.workspace);
  if (session.accepts_run_cwd.load() && run.run_dir) session.set_cwd(*run.run_dir);
  const std::string dir = session.cwd();
  auto r = run_shell_command(session_script(command, session.marker, run_kind(env)), dir, env, run.limit);
  if (!r) return std::move(r).take_error();
  session.accepts_run_cwd.store(false);
  ShellSessionRunResult out{std::move(*r), {}};
  if (auto split = split_at_marker(out.run.stdout_text, session.marker)) {
    out.run.stdout_text = std::move(split->output);
    if (!split->dir.empty() && is_existing_dir(workspace::map_workspace_path(split->dir, session.workspace)))
      session.set_cwd(std::move(split->dir));
  }
  out.cwd_after = workspace::display_path_str(session.cwd());
  return out;
}

}  // namespace vorn::modules::shell
