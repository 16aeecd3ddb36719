#pragma once
// Shell sessions: a directory that carries over from one command to the next while every command runs
// in a fresh shell. A trailer prints a marker unique to the session and the directory the command left.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modules/shell/command.hpp"
#include "modules/workspace/registry.hpp"

namespace vorn::modules::shell {

class ShellState;

struct ShellSession {
  ShellSession(std::string marker, WorkspaceEnv workspace, std::string cwd)
      : marker(std::move(marker)), workspace(std::move(workspace)), cwd_(std::move(cwd)) {}
  const std::string marker;
  const WorkspaceEnv workspace;
  std::atomic<bool> accepts_run_cwd{true};

  std::string cwd() const;
  void set_cwd(std::string dir);

 private:
  mutable std::mutex m_;
  std::string cwd_;
};

struct ShellSessionRunResult {
  ShellRunResult run;
  std::string cwd_after;
};
ipc::ordered_json to_json(const ShellSessionRunResult& r);

// "__VORN_CWD_" + 16 hex digits + "_" + 16 hex digits of the process-wide counter + "__".
std::string make_session_marker();
// The command followed by the lines that print LF, the marker and the working directory, keeping the
// command's exit status. A cmd.exe script gets no trailer: its directory does not carry over.
std::string session_script(std::string_view command, std::string_view marker, ShellKind kind);

// Splits a run's standard output at the last occurrence of the marker: the output before it (trailing
// line feeds removed) and the directory text after it (to the line end, trimmed). None when absent.
struct MarkerSplit {
  std::string output;
  std::string dir;
};
std::optional<MarkerSplit> split_at_marker(std::string_view stdout_text, std::string_view marker);

Result<uint32_t> open_shell_session(ShellState& state, const workspace::WorkspaceRegistry& registry,
                                    const std::optional<std::string>& cwd, const std::optional<WorkspaceEnv>& env);

struct SessionRun {
  std::string command;
  std::optional<std::string> run_dir;  // the run's authorised directory, in the terms of the run's environment
  std::optional<WorkspaceEnv> workspace;
  std::chrono::seconds limit{kDefaultTimeoutSecs};
};
Result<ShellSessionRunResult> shell_session_worker(const SessionRun& run, ShellSession& session);

}  // namespace vorn::modules::shell
