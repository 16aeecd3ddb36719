/*
 * Front-end shell commands for one-shot runs, shell sessions and background jobs. Each handler
 * reads its arguments and fetches the ShellState and WorkspaceRegistry from the request's state.
 * Any requested cwd must pass the registry's authorisation check before anything runs. The handler
 * then forwards to the command, session or background functions and answers their result as JSON.
 * ShellState owns the session and job tables, and kCommands ties each command name to its handler
 * and to the pool it runs on.
 */
#include "modules/shell/shell.hpp"

#include "modules/shell/background.hpp"
#include "modules/shell/command.hpp"
#include "modules/shell/session.hpp"
#include "modules/workspace/registry.hpp"
#include "support/text.hpp"

namespace vorn::modules::shell {

using workspace::WorkspaceRegistry;

ShellState::ShellState() = default;

// Each background job is killed when the state is destroyed. Sessions need no such step, because
// they hold only a marker, an environment and a directory between runs.
ShellState::~ShellState() {
  jobs.each([](uint32_t, BackgroundJob& job) { job.kill(); });
}

namespace {

using ipc::JsonText;
using ipc::Reply;

// A blank command is refused before the cwd check. Without a cwd, dir stays empty and the runner
// chooses where to run. The timeout goes through clamp_timeout: absent gives 30 s, 0 gives 1 s and
// 600 gives 300 s.
Reply shell_run_command(ipc::Request& req) {
  ipc::Args a(req);
  const std::string command = a.os_str("command");
  const auto cwd = a.opt_os_str("cwd");
  const auto timeout = a.opt_u64("timeoutSecs");
  const WorkspaceEnv env = workspace::workspace_arg(a);
  auto& registry = a.state<WorkspaceRegistry>("registry");
  const std::string_view trimmed = text::trim(command);
  if (trimmed.empty()) return err("empty command");
  auto checked = registry.resolve_authorized_cwd(cwd, env);
  if (!checked) return std::move(checked).take_error();
  // The folder that passed the check is the one the command runs in.
  std::optional<std::string> dir;
  if (*checked) dir = env_dir_text(**checked, env, *cwd);
  auto r = run_shell_command(trimmed, dir, env, clamp_timeout(timeout));
  if (!r) return std::move(r).take_error();
  return JsonText(to_json(*r));
}

// The workspace stays optional here, so open_shell_session applies its own local default and picks
// a home folder when no cwd is given.
Reply shell_session_open(ipc::Request& req) {
  ipc::Args a(req);
  const auto cwd = a.opt_os_str("cwd");
  const auto env = workspace::decode_workspace_arg(a);
  auto& state = a.state<ShellState>("state");
  auto& registry = a.state<WorkspaceRegistry>("registry");
  auto id = open_shell_session(state, registry, cwd, env);
  if (!id) return std::move(id).take_error();
  return JsonText(ipc::json(*id));
}

// The cwd is checked in the environment the run will use: the run's own workspace if given, else
// the session's. This means the path is mapped in the same terms it will run in. An unknown id
// fails before any check. run_dir is set only when a cwd was given, and the worker applies it only
// until the session's first successful run.
Reply shell_session_run(ipc::Request& req) {
  ipc::Args a(req);
  const uint32_t id = a.u32("id");
  SessionRun run;
  run.command = a.os_str("command");
  const auto cwd = a.opt_os_str("cwd");
  const auto timeout = a.opt_u64("timeoutSecs");
  run.workspace = workspace::decode_workspace_arg(a);
  auto& state = a.state<ShellState>("state");
  auto& registry = a.state<WorkspaceRegistry>("registry");
  auto session = state.sessions.find(id);
  if (!session) return err("no shell session");
  const WorkspaceEnv env = run.workspace.value_or(session->workspace);
  auto checked = registry.resolve_authorized_cwd(cwd, env);
  if (!checked) return std::move(checked).take_error();
  if (*checked) run.run_dir = env_dir_text(**checked, env, *cwd);
  run.limit = clamp_timeout(timeout);
  auto r = shell_session_worker(run, *session);
  if (!r) return std::move(r).take_error();
  return JsonText(to_json(*r));
}

// The removal result is ignored, so closing an unknown or already closed id also answers null.
Reply shell_session_close(ipc::Request& req) {
  ipc::Args a(req);
  const uint32_t id = a.u32("id");
  (void)a.state<ShellState>("state").sessions.remove(id);
  return JsonText(nullptr);
}

// The registry is passed on so that spawn_background_job can check the job's cwd itself.
Reply shell_bg_spawn(ipc::Request& req) {
  ipc::Args a(req);
  const std::string command = a.os_str("command");
  const auto cwd = a.opt_os_str("cwd");
  const auto env = workspace::decode_workspace_arg(a);
  auto& state = a.state<ShellState>("state");
  auto& registry = a.state<WorkspaceRegistry>("registry");
  auto handle = spawn_background_job(state, registry, command, cwd, env);
  if (!handle) return std::move(handle).take_error();
  return JsonText(ipc::json(*handle));
}

// sinceOffset is optional and is passed to background_logs as it was received.
Reply shell_bg_logs(ipc::Request& req) {
  ipc::Args a(req);
  const uint32_t handle = a.u32("handle");
  const auto since = a.opt_u64("sinceOffset");
  auto chunk = background_logs(a.state<ShellState>("state"), handle, since);
  if (!chunk) return std::move(chunk).take_error();
  return JsonText(to_json(*chunk));
}

// Answers null whether or not the handle named a job.
Reply shell_bg_kill(ipc::Request& req) {
  ipc::Args a(req);
  const uint32_t handle = a.u32("handle");
  kill_background_job(a.state<ShellState>("state"), handle);
  return JsonText(nullptr);
}

Reply shell_bg_list(ipc::Request& req) { return JsonText(list_background_jobs(ipc::Args(req).state<ShellState>("state"))); }

// Runs wait for their process for up to the time limit: the blocking pool holds them, so they never
// take a worker of the small async pool away from file reads and other short commands.
constexpr ipc::Command kCommands[] = {
    {"shell_run_command", ipc::Mode::Blocking, shell_run_command},
    {"shell_session_open", ipc::Mode::Sync, shell_session_open},
    {"shell_session_run", ipc::Mode::Blocking, shell_session_run},
    {"shell_session_close", ipc::Mode::Sync, shell_session_close},
    {"shell_bg_spawn", ipc::Mode::Sync, shell_bg_spawn},
    {"shell_bg_logs", ipc::Mode::Sync, shell_bg_logs},
    {"shell_bg_kill", ipc::Mode::Sync, shell_bg_kill},
    {"shell_bg_list", ipc::Mode::Sync, shell_bg_list},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole program.
std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::shell
