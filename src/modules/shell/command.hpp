#pragma once
// One-shot shell commands: the shell process description shared by one-shot runs, shell sessions and
// background jobs, and the capped, time-limited runner.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modules/workspace/env.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace vorn::modules::shell {

using workspace::WorkspaceEnv;

inline constexpr std::string_view kLogTarget = "vorn_lib::modules::shell";
// The local shell of one-shot commands, sessions and background jobs.
inline constexpr std::string_view kLocalShell = "/bin/sh";
inline constexpr size_t kOutputCap = 256 * 1024;  // raw bytes per stream
inline constexpr uint64_t kDefaultTimeoutSecs = 30;
inline constexpr uint64_t kMinTimeoutSecs = 1;
inline constexpr uint64_t kMaxTimeoutSecs = 300;

// How a local shell takes a command text.
enum class ShellKind { Posix, Cmd, PowerShell };
// By the program's file name: "cmd.exe" in any ASCII case, the PowerShell names, else a POSIX shell.
ShellKind local_shell_kind(std::string_view program);

// Program and arguments of the shell process for a command (no working directory: the runner sets it
// for local runs; WSL runs carry it as "--cd"). Fails with the distribution-name refusal.
Result<proc::Spec> build_shell_command(std::string_view command, const WorkspaceEnv& env,
                                       const std::optional<std::string>& dir,
                                       std::string_view local_shell = kLocalShell);
// The same with the local working directory set, contained so that nothing the command starts outlives
// it: the process description that runs and jobs are started from.
Result<proc::Spec> shell_process(std::string_view command, const WorkspaceEnv& env,
                                 const std::optional<std::string>& dir, std::string_view local_shell = kLocalShell);

struct ShellRunResult {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int32_t> exit_code;  // none when the time limit ended the process
  bool timed_out = false;
  bool truncated = false;
};
ipc::ordered_json to_json(const ShellRunResult& r);

// Absent: 30 s; clamped to 1..300 s.
std::chrono::seconds clamp_timeout(std::optional<uint64_t> secs);

// Runs a trimmed command in a fresh shell with empty standard input, both streams capped at 256 KiB, and
// the time limit. At the limit the whole process group is killed; pipes held by leftovers are drained for a
// bounded time, and what the shell left running is killed once it has ended.
Result<ShellRunResult> run_shell_command(std::string_view command, const std::optional<std::string>& dir,
                                         const WorkspaceEnv& env, std::chrono::seconds limit,
                                         std::string_view local_shell = kLocalShell);

// The working directory text for a process of the environment, from the canonical folder that the
// authorisation check answered: a host path locally, the Linux path inside a distribution.
std::string env_dir_text(const std::filesystem::path& canonical, const WorkspaceEnv& env, std::string_view requested);

}  // namespace vorn::modules::shell
