#include "modules/git/process.hpp"

#include <algorithm>
#include <span>

#include "modules/workspace/wsl.hpp"
#include "support/text.hpp"

namespace vorn::modules::git {
namespace {

// Variables that point git at another repository, index or object store; inherited, they would
// redirect every run away from the folder the command names.
constexpr const char* kRepositoryVariables[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_PREFIX", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
    "GIT_SHALLOW_FILE", "GIT_REPLACE_REF_BASE", "GIT_NO_REPLACE_OBJECTS", "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_QUARANTINE_PATH", "GIT_LITERAL_PATHSPECS",
    "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS",
};

std::vector<std::pair<std::string, std::optional<std::string>>> git_environment() {
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (const char* name : kRepositoryVariables) env.emplace_back(name, std::nullopt);
  env.emplace_back("GIT_TERMINAL_PROMPT", "0");
  env.emplace_back("GIT_ASKPASS", "");
  env.emplace_back("SSH_ASKPASS", "");
  env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  env.emplace_back("GCM_INTERACTIVE", "Never");
  env.emplace_back("GCM_PROVIDER", "");
  env.emplace_back("LC_ALL", "C");
  return env;
}

// Subcommands that print diffs: their textconv and external diff drivers are off by option, since
// drivers are named per file in attributes and no override can empty them all.
constexpr std::string_view kDiffCommands[] = {"diff", "show", "log", "diff-tree", "diff-files", "diff-index"};

// Subcommands that read only refs, configuration and stored objects, never a work-tree file, so no
// filter driver can start: they skip the look at the configured drivers, a git child of its own.
constexpr std::string_view kFilterFreeCommands[] = {"rev-parse", "symbolic-ref", "config", "log"};

// The index of the subcommand: the first argument that is no option.
size_t subcommand_at(const std::vector<std::string>& args) {
  size_t sub = 0;
  while (sub < args.size() && text::starts_with(args[sub], "-")) ++sub;
  return sub;
}

bool is_one_of(const std::vector<std::string>& args, size_t at, std::span<const std::string_view> names) {
  return at < args.size() && std::ranges::find(names, std::string_view(args[at])) != names.end();
}

GitResult<GitOutput> run_spec(const proc::Spec& spec, std::chrono::seconds limit) {
  proc::Limits limits;
  limits.stdout_cap = kOutputCap;
  limits.stderr_cap = kOutputCap;
  limits.timeout = limit;
  auto r = proc::run_captured(spec, limits);
  if (!r) return GitError::spawn_failed(r.error());
  GitOutput out;
  out.stdout_bytes = std::move(r->out);
  out.stderr_bytes = std::move(r->err);
  out.timed_out = r->timed_out;
  out.stdout_truncated = r->out_truncated;
  if (!r->timed_out) out.exit_code = r->status.code;
  return out;
}

// The filter drivers configured for a folder (repository, global and system configuration), each
// once. Reading configuration starts no program.
GitResult<std::vector<std::string>> configured_filter_drivers(const GitTarget& target, const std::string& dir,
                                                              std::chrono::seconds limit) {
  auto spec = build_git_command(target, dir, {"config", "-z", "--name-only", "--get-regexp", "^filter\\."});
  if (!spec) return spec.error();
  auto out = run_spec(*spec, limit);
  if (!out) return out.error();
  if (out->exit_code == 1 && !out->timed_out) return std::vector<std::string>();  // none configured
  if (auto ok = classify_git_failure(*out, "git config failed"); !ok) return ok.error();
  std::vector<std::string> drivers;
  std::string_view rest = out->stdout_bytes;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // "filter.<driver>.<key>"; the driver may itself hold dots.
    if (!text::starts_with(name, "filter.")) continue;
    name.remove_prefix(7);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    std::string driver(name.substr(0, dot));
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
  }
  return drivers;
}

// The run's arguments behind the overrides that keep repository-named programs from starting.
GitResult<std::vector<std::string>> neutralized_args(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& drivers, GitRunKind kind) {
  std::vector<std::string> out = {"-c", "core.fsmonitor=false"};
  if (kind == GitRunKind::Own) {
    out.insert(out.end(), {"-c", "log.showSignature=false"});
    for (const auto& d : drivers) {
      // "-c" ends the name at its first "=": such a name would set a command instead of emptying one.
      if (d.find('=') != std::string::npos)
        return GitError::command_failed("repository configuration refused", "filter driver name with \"=\": " + d);
      for (const char* key : {".clean=", ".smudge=", ".process=", ".required=false"})
        out.insert(out.end(), {"-c", "filter." + d + key});
    }
  }
  const size_t sub = subcommand_at(args);
  const bool diffs = kind == GitRunKind::Own && is_one_of(args, sub, kDiffCommands);
  const auto after = args.begin() + static_cast<std::ptrdiff_t>(std::min(sub + 1, args.size()));
  out.insert(out.end(), args.begin(), after);
  if (diffs) out.insert(out.end(), {"--no-textconv", "--no-ext-diff"});
  out.insert(out.end(), after, args.end());
  return out;
}

}  // namespace

GitResult<proc::Spec> build_git_command(const GitTarget& target, const std::optional<std::string>& dir,
                                        const std::vector<std::string>& args) {
  // execve ends every argument at its first NUL: a cut argument must never run as if whole.
  for (const auto& a : args)
    if (text::has_nul(a)) return GitError::command_failed("invalid git argument", "argument contains a NUL byte");
  if (dir && text::has_nul(*dir)) return GitError::command_failed("invalid git argument", "directory contains a NUL byte");
  const bool has_dir = dir && !dir->empty();
  proc::Spec spec;
  if (!target.distro) {
    spec.program = "git";
    spec.args = args;
    if (has_dir) spec.cwd = *dir;
  } else {
    if (!workspace::is_safe_wsl_distro_name(*target.distro))
      return GitError::command_failed("unsafe WSL distro name", *target.distro);
    spec.program = "wsl.exe";
    spec.args = {"-d", *target.distro};
    if (has_dir) {
      spec.args.push_back("--cd");
      spec.args.push_back(*dir);
    }
    spec.args.push_back("--exec");
    spec.args.push_back("git");
    spec.args.insert(spec.args.end(), args.begin(), args.end());
  }
  spec.env = git_environment();
  // A session of its own: no controlling terminal, so ssh or a helper can never prompt.
  spec.group = proc::Spec::Group::NewSession;
  return spec;
}

GitResult<GitOutput> run_git(const GitTarget& target, const std::optional<std::string>& dir,
                             const std::vector<std::string>& args, std::chrono::seconds limit, GitRunKind kind) {
  // The caller's arguments are checked before anything runs.
  if (auto spec = build_git_command(target, dir, args); !spec) return spec.error();
  std::vector<std::string> drivers;
  if (kind == GitRunKind::Own && dir && !dir->empty() && !is_one_of(args, subcommand_at(args), kFilterFreeCommands)) {
    auto found = configured_filter_drivers(target, *dir, limit);
    if (!found) return found.error();
    drivers = std::move(*found);
  }
  auto full = neutralized_args(args, drivers, kind);
  if (!full) return full.error();
  auto spec = build_git_command(target, dir, *full);
  if (!spec) return spec.error();
  return run_spec(*spec, limit);
}

std::vector<uint32_t> parse_version_parts(std::string_view version) {
  std::vector<uint32_t> parts;
  size_t i = 0;
  while (true) {
    const size_t j = std::min(version.find('.', i), version.size());
    std::string_view p = version.substr(i, j - i);
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    uint64_t v = 0;
    bool ok = !p.empty();
    for (char c : p) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > UINT32_MAX) {
        ok = false;
        break;
      }
    }
    parts.push_back(ok ? static_cast<uint32_t>(v) : 0);
    if (j >= version.size()) break;
    i = j + 1;
  }
  return parts;
}

std::string version_from_output(std::string_view stdout_bytes) {
  const std::string text = text::utf8_lossy(stdout_bytes);
  for (std::string_view piece : text::split_whitespace(text::trim(text))) {
    if (piece.front() < '0' || piece.front() > '9') continue;
    std::string out;
    size_t i = 0;
    for (int n = 0; n < 3; ++n) {
      const size_t j = std::min(piece.find('.', i), piece.size());
      if (n) out.push_back('.');
      out.append(piece.substr(i, j - i));
      if (j >= piece.size()) break;
      i = j + 1;
    }
    return out;
  }
  return "unknown";
}

bool version_at_least(std::string_view found, std::string_view required) {
  const auto f = parse_version_parts(found), r = parse_version_parts(required);
  for (size_t i = 0; i < r.size(); ++i) {
    const uint32_t fv = i < f.size() ? f[i] : 0;
    if (fv != r[i]) return fv > r[i];
  }
  return true;
}

AvailabilityCache::AvailabilityCache(Clock clock) : clock_(std::move(clock)) {}

void AvailabilityCache::drop_stale(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.second >= std::chrono::seconds(60); });
}

GitResult<void> AvailabilityCache::ensure(const GitTarget& target) {
  const std::string key = target.distro ? "wsl:" + *target.distro : "local";
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(m_);
    drop_stale(clock_());
    if (auto it = entries_.find(key); it != entries_.end()) outcome = it->second.first;
  }
  if (!outcome) {
    // The probe runs without the lock; two callers may both probe, and the later store wins.
    Outcome probed{Outcome::Kind::NotAvailable, {}};
    auto run = run_git(target, std::nullopt, {"--version"}, kProbeLimit);
    if (run && !run->timed_out && run->exit_code == 0) {
      std::string found = version_from_output(run->stdout_bytes);
      if (version_at_least(found, kRequiredVersion))
        probed = {Outcome::Kind::Available, {}};
      else
        probed = {Outcome::Kind::TooOld, std::move(found)};
    }
    std::lock_guard lock(m_);
    const auto now = clock_();
    drop_stale(now);
    entries_[key] = {probed, now};
    outcome = std::move(probed);
  }
  switch (outcome->kind) {
    case Outcome::Kind::Available: return {};
    case Outcome::Kind::NotAvailable: return GitError::not_available();
    case Outcome::Kind::TooOld: return GitError::too_old(outcome->found, std::string(kRequiredVersion));
  }
  return {};
}

void AvailabilityCache::clear() {
  std::lock_guard lock(m_);
  entries_.clear();
}

AvailabilityCache& availability_cache() {
  static AvailabilityCache cache;
  return cache;
}

}  // namespace vorn::modules::git
