#pragma once
// The git runner: one git child per run, locally or inside a WSL distribution through wsl.exe, with
// a fixed non-interactive environment, capped output and a time limit; and the git version check.
// A repository's configuration is outside content: the program's own runs start none of the
// programs it names.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modules/git/error.hpp"
#include "support/process.hpp"

namespace vorn::modules::git {

// Where a run happens: the local machine, or a WSL distribution.
struct GitTarget {
  std::optional<std::string> distro;
  static GitTarget local() { return {}; }
  static GitTarget wsl(std::string name) { return {std::move(name)}; }
};

inline constexpr size_t kOutputCap = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kProbeLimit{10};
inline constexpr std::chrono::seconds kNetworkLimit{120};
inline constexpr std::chrono::seconds kStandardLimit{30};

// Who a run is for. The program's own runs (status, diffs, shows, logs, every query) start none of the
// programs a repository's configuration names: fsmonitor, filter drivers, textconv, external diffs,
// signature checks. A run the person started (stage, discard, commit, checkout, fetch, pull, push)
// keeps filters, hooks and the ssh command as git itself would; fsmonitor only ever spares git a
// scan and is off for every run.
enum class GitRunKind { Own, Person };

// The child command (program, arguments, working directory, environment) of one run.
GitResult<proc::Spec> build_git_command(const GitTarget& target, const std::optional<std::string>& dir,
                                        const std::vector<std::string>& args);

// Runs git once to its end or its limit. The answer says nothing about git's own success. An own run
// in a folder first reads the filter drivers configured there (one more git child, which runs none),
// unless its subcommand never reads a work-tree file (rev-parse, symbolic-ref, config, log).
GitResult<GitOutput> run_git(const GitTarget& target, const std::optional<std::string>& dir,
                             const std::vector<std::string>& args, std::chrono::seconds limit,
                             GitRunKind kind = GitRunKind::Own);

// "2.45.1" -> {2, 45, 1}; a part that is not a number counts as 0.
std::vector<uint32_t> parse_version_parts(std::string_view version);
// The version text of `git --version` output: the first digit-led word, at most three dotted parts.
std::string version_from_output(std::string_view stdout_bytes);
// Newer or equal in the parts of `required`.
bool version_at_least(std::string_view found, std::string_view required);

inline constexpr std::string_view kRequiredVersion = "2.23";

// Probe outcomes per target, kept a minute.
class AvailabilityCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Outcome {
    enum class Kind { Available, NotAvailable, TooOld } kind;
    std::string found;
  };
  explicit AvailabilityCache(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Success, NotAvailable or TooOld; probes at most once a minute per target.
  GitResult<void> ensure(const GitTarget& target);
  void clear();

 private:
  void drop_stale(std::chrono::steady_clock::time_point now);
  Clock clock_;
  std::mutex m_;
  std::map<std::string, std::pair<Outcome, std::chrono::steady_clock::time_point>> entries_;
};

// The process-wide cache.
AvailabilityCache& availability_cache();
inline GitResult<void> ensure_git_available(const GitTarget& target) { return availability_cache().ensure(target); }

}  // namespace vorn::modules::git
