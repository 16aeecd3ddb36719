#pragma once
// Child processes: posix_spawn (no fork in a threaded program), every descriptor close-on-exec,
// each child in its own process group or session, waited and signalled through a pidfd so a
// reused pid is never hit. One capture runner serves git, one-shot shell commands and WSL queries.
// A contained child runs below the reaper helper (support/reaper.hpp): whatever it starts, even in
// another group or session, ends with it, and all of it ends when this program does.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace vorn::proc {

struct Spec {
  // A path (anything with a "/"), or a bare name looked up on the PATH of the child's environment.
  std::string program;
  std::vector<std::string> args;  // after argv[0]
  std::optional<std::string> argv0;
  std::optional<std::filesystem::path> cwd;
  // Applied in order over the base environment: a value sets the variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool clear_env = false;  // base environment empty instead of this process's
  enum class Group { NewGroup, NewSession } group = Group::NewGroup;
  // Run below the reaper: a kill ends every descendant, and so does this program's end. The reaper
  // leads the group; the command gets a group of its own below it. Not with a terminal.
  bool contain = false;
  // The reaper of a contained child; empty: the one next to this program's executable.
  std::filesystem::path reaper;
};

enum class Io { Null, Pipe, Inherit };

struct Stdio {
  Io in = Io::Null;
  Io out = Io::Pipe;
  Io err = Io::Pipe;
  // When set, standard input, output and error all open this terminal after the new session starts,
  // which makes it the child's controlling terminal. Needs Group::NewSession.
  std::optional<std::string> tty_path;
};

struct ExitStatus {
  std::optional<int> code;    // exit code when the child exited
  std::optional<int> signal;  // the signal that ended it otherwise
  // One number for callers that want a single code: the exit code, else 128 + signal.
  int as_code() const { return code ? *code : 128 + signal.value_or(0); }
};

class Child {
 public:
  static Result<Child> spawn(const Spec& spec, const Stdio& stdio);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the whole group when the child has not been reaped yet, then reaps it: a child never outlives its owner.
  ~Child();

  // The process spawned: the reaper of a contained child, else the child itself.
  pid_t pid() const { return state_->pid; }
  // The command itself (below the reaper when contained).
  pid_t command_pid() const { return state_->command_pid; }
  // Readable once the exit may be known (then ask exit_if_known): the reaper's reports or the pidfd.
  int exit_fd() const;
  // Ownership of the pipe ends passes to the caller (-1 when not piped).
  int take_stdin() { return std::exchange(in_, -1); }
  int take_stdout() { return std::exchange(out_, -1); }
  int take_stderr() { return std::exchange(err_, -1); }

  // Signals the spawned process through its pidfd; false when it has already been reaped.
  bool signal(int sig);
  // Signals the child's whole process group (SIGKILL by default). A contained child's reaper is told
  // to kill everything below it instead, whatever the signal.
  bool kill_group(int sig = 9);
  // Blocks until the child ends and reaps it; answers its status. Safe beside kill_group on another thread.
  ExitStatus wait();
  std::optional<ExitStatus> try_wait();
  bool reaped() const;

  // A shareable handle to kill and wait from several threads. Its descriptors are closed once the
  // child is reaped: a record kept for long (a finished background job) holds none.
  struct State {
    pid_t pid = -1;
    pid_t command_pid = -1;
    int pidfd = -1;
    mutable std::mutex m;
    bool reaped = false;
    // The exit is known: of the child (which may still be an unreaped zombie), or for a contained
    // child of the command, reported while its reaper may still wait for leftovers.
    bool exited = false;
    ExitStatus status;
    bool contained = false;
    int status_fd = -1;      // the reaper's reports (non-blocking)
    int command_pidfd = -1;  // the command's, from the reaper
    std::string status_buf;
    bool status_eof = false;
    ~State();
  };
  std::shared_ptr<State> share() const { return state_; }
  static bool kill_group(const std::shared_ptr<State>& s, int sig = 9);
  static ExitStatus wait(const std::shared_ptr<State>& s);
  // Blocks until the child ends and answers its status but leaves it unreaped: the zombie keeps its pid,
  // and so the group id, from being reused while the group's other members live on. wait() reaps it later.
  // For a contained child: until the command ends (its reaper lives on while leftovers do).
  static ExitStatus wait_exit(const std::shared_ptr<State>& s);
  // The exit when it is known now (as wait_exit answers it); never blocks.
  static std::optional<ExitStatus> exit_if_known(const std::shared_ptr<State>& s);
  // Signals the whole group only while the leader is unreaped, so the group id cannot name anyone else's
  // processes; false once it has been reaped.
  static bool kill_held_group(const std::shared_ptr<State>& s, int sig = 9);

 private:
  Child() = default;
  std::shared_ptr<State> state_;
  int in_ = -1, out_ = -1, err_ = -1;
};

struct Limits {
  size_t stdout_cap = 2 * 1024 * 1024;
  size_t stderr_cap = 2 * 1024 * 1024;
  std::optional<std::chrono::milliseconds> timeout;
  // After the child ends (or is killed), how long to keep reading pipes that a descendant still holds.
  std::chrono::milliseconds drain = std::chrono::milliseconds(500);
  // Kill what is left of the group once the child has ended and the drain is over.
  bool kill_group_after = false;
};

struct Captured {
  ExitStatus status;
  bool timed_out = false;
  std::string out, err;
  bool out_truncated = false, err_truncated = false;
};

// Runs the child to its end with both pipes captured up to their caps. At the time limit the whole
// group is killed and the output so far kept. stdin_data, when given, is written to standard input.
Result<Captured> run_captured(const Spec& spec, const Limits& limits,
                              std::optional<std::string> stdin_data = std::nullopt);

// Looks a program up on a PATH value, skipping empty and relative entries. A name with a "/" is taken as is.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_value);
// The same with this process's PATH.
std::optional<std::filesystem::path> find_executable(std::string_view name);

// This process's environment as name/value pairs.
std::vector<std::pair<std::string, std::string>> current_environment();

// The reaper helper of contained children: the file next to this program's executable (the tests'
// and benchmarks' folders hold a link to it).
std::filesystem::path reaper_program();

}  // namespace vorn::proc
