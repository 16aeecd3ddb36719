#include "modules/git/operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace vorn::modules::git {
namespace {

namespace fs = std::filesystem;

// Git reads every path after "--" as a pattern unless told otherwise: "[id].tsx" would name
// "i.tsx" and "d.tsx", and "*" everything.
std::vector<std::string> literal(std::vector<std::string> args) {
  args.insert(args.begin(), "--literal-pathspecs");
  return args;
}

std::vector<std::string> with_paths(std::vector<std::string> head, const std::vector<std::string>& paths) {
  head.insert(head.end(), paths.begin(), paths.end());
  return literal(std::move(head));
}

GitResult<GitOutput> run_in(const ResolvedDir& dir, std::vector<std::string> args,
                            std::chrono::seconds limit = kStandardLimit) {
  return run_git(target_of(dir), dir.display, args, limit);
}

// A run that must succeed: its output, or the classified failure under the context.
GitResult<GitOutput> run_checked(const ResolvedDir& dir, std::vector<std::string> args, std::string_view context,
                                 std::chrono::seconds limit = kStandardLimit) {
  auto out = run_in(dir, std::move(args), limit);
  if (!out) return out;
  if (auto ok = classify_git_failure(*out, context); !ok) return ok.error();
  return out;
}

GitResult<ResolvedDir> resolve_dir(WorkspaceRegistry& registry, std::string_view requested, const WorkspaceEnv& env) {
  auto r = registry.canonicalize_dir_cached(requested, env);
  if (auto* e = std::get_if<workspace::CanonicalDirError>(&r)) {
    if (e->kind == workspace::CanonicalDirError::Kind::NotADirectory) return GitError::not_a_directory(e->detail);
    return GitError::io(e->detail);
  }
  return std::get<ResolvedDir>(std::move(r));
}

// authorize_repo_root, then the availability check for its target.
GitResult<ResolvedDir> open_repo(WorkspaceRegistry& registry, std::string_view repo, const WorkspaceEnv& env) {
  auto dir = authorize_repo_root(registry, repo, env);
  if (!dir) return dir;
  if (auto ok = ensure_git_available(target_of(*dir)); !ok) return ok.error();
  return dir;
}

Json json_opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json write_repo_info(const std::string& root, const std::string& branch, const std::optional<std::string>& upstream,
                     bool detached) {
  Json j = Json::object();
  j["repoRoot"] = root;
  j["branch"] = branch;
  j["upstream"] = json_opt(upstream);
  j["isDetached"] = detached;
  return j;
}

Json write_git_status(const std::string& root, const StatusData& s, bool truncated) {
  Json files = Json::array();
  for (const auto& f : s.files) {
    Json e = Json::object();
    e["path"] = f.path;
    e["originalPath"] = json_opt(f.original_path);
    e["indexStatus"] = std::string(1, f.index_status);
    e["worktreeStatus"] = std::string(1, f.worktree_status);
    e["staged"] = f.staged;
    e["unstaged"] = f.unstaged;
    e["untracked"] = f.untracked;
    e["statusLabel"] = f.status_label;
    files.push_back(std::move(e));
  }
  Json j = Json::object();
  j["repoRoot"] = root;
  j["branch"] = s.branch;
  j["upstream"] = json_opt(s.upstream);
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  j["isDetached"] = s.detached;
  j["truncated"] = truncated;
  j["changedFiles"] = std::move(files);
  return j;
}

struct StatusRun {
  StatusData data;
  bool truncated = false;
};

GitResult<StatusRun> git_status_porcelain(const ResolvedDir& dir) {
  auto out = run_checked(dir, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"},
                         "git status failed");
  if (!out) return out.error();
  return StatusRun{parse_porcelain_status(out->stdout_bytes), out->stdout_truncated};
}

// The repository's top folder for a working folder, registered as a workspace root; none outside any repository.
GitResult<std::optional<ResolvedDir>> locate_repo(WorkspaceRegistry& registry, const std::string& cwd,
                                                  const WorkspaceEnv& env) {
  auto dir = open_repo(registry, cwd, env);
  if (!dir) return dir.error();
  auto top = git_command_output(*dir, {"rev-parse", "--show-toplevel"});
  if (!top) return top.error();
  if (!*top) return std::optional<ResolvedDir>();
  auto top_dir = resolve_dir(registry, **top, env);
  if (!top_dir) return top_dir.error();
  (void)registry.authorize_root(top_dir->canonical);
  return std::optional<ResolvedDir>(std::move(*top_dir));
}

bool contains_ci(std::string_view bytes, std::string_view phrase) {
  return text::to_lower_ascii(text::utf8_lossy(bytes)).find(phrase) != std::string::npos;
}

GitResult<Json> run_network(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env,
                            std::vector<std::string> args, std::string_view context) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  auto out = run_checked(*dir, std::move(args), context, kNetworkLimit);
  if (!out) return out.error();
  return Json(nullptr);
}

}  // namespace

// ---- frame

GitTarget target_of(const ResolvedDir& dir) { return dir.distro ? GitTarget::wsl(*dir.distro) : GitTarget::local(); }

GitResult<ResolvedDir> authorize_repo_root(WorkspaceRegistry& registry, std::string_view repo_root,
                                           const WorkspaceEnv& env) {
  auto dir = resolve_dir(registry, repo_root, env);
  if (!dir) return dir;
  if (!registry.is_path_authorized(dir->canonical)) return GitError::outside_workspace(dir->canonical);
  return dir;
}

GitResult<std::optional<std::string>> git_command_output(const ResolvedDir& dir, std::vector<std::string> args) {
  auto out = run_in(dir, std::move(args));
  if (!out) return out.error();
  if (out->timed_out) return GitError::timed_out("git command");
  if (out->exit_code != 0) return std::optional<std::string>();
  return first_output_line(out->stdout_bytes);
}

GitResult<std::vector<std::string>> git_command_lines(const ResolvedDir& dir, std::vector<std::string> args) {
  auto out = run_in(dir, std::move(args));
  if (!out) return out.error();
  if (out->timed_out) return GitError::timed_out("git command");
  if (out->exit_code != 0) return std::vector<std::string>();
  return output_lines(out->stdout_bytes);
}

// ---- repository paths

namespace {

// realpath with the errno of a failure.
std::variant<fs::path, int> real_path(const fs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return errno;
  fs::path out(r);
  std::free(r);
  return out;
}

}  // namespace

GitResult<fs::path> resolve_repo_path(const fs::path& root, std::string_view p) {
  if (p.empty()) return GitError::invalid_path("");
  if (p.find(':') != std::string_view::npos || p.find('\0') != std::string_view::npos)
    return GitError::invalid_path(std::string(p));
  for (char c : p)
    if (static_cast<unsigned char>(c) < 0x20) return GitError::invalid_path(std::string(p));
  if (p.front() == '/' || p.front() == '\\') return GitError::invalid_path(std::string(p));
  // Only "/" separates: on Linux "\" is part of a name, and the path git receives is the one checked here.
  for (size_t i = 0; i <= p.size();) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view piece = p.substr(i, j - i);
    if (piece == "." || piece == "..") return GitError::invalid_path(std::string(p));
    i = j + 1;
  }
  const fs::path candidate = root / std::string(p);
  auto r = real_path(candidate);
  if (auto* c = std::get_if<fs::path>(&r)) {
    if (!workspace::path_starts_with(*c, root)) return GitError::outside_workspace(*c);
    return *c;
  }
  if (std::get<int>(r) != ENOENT) return GitError::io(os_error_text(std::get<int>(r)));
  // A path that does not exist (a deleted file): the nearest existing ancestor, then the rest again.
  std::string current = candidate.native();
  std::vector<std::string> tail;
  while (true) {
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    const size_t slash = current.rfind('/');
    if (slash == std::string::npos || slash + 1 >= current.size()) return GitError::invalid_path(std::string(p));
    tail.push_back(current.substr(slash + 1));
    current.resize(slash == 0 ? 1 : slash);
    auto parent = real_path(current);
    if (auto* c = std::get_if<fs::path>(&parent)) {
      if (!workspace::path_starts_with(*c, root)) return GitError::outside_workspace(*c);
      fs::path out = *c;
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) out /= *it;
      return out;
    }
    if (std::get<int>(parent) != ENOENT) return GitError::io(os_error_text(std::get<int>(parent)));
  }
}

std::string repo_relative_text(const fs::path& root, const fs::path& resolved) {
  auto ri = root.begin();
  auto pi = resolved.begin();
  for (; ri != root.end() && pi != resolved.end(); ++ri) {
    if (ri->empty()) continue;
    ++pi;
  }
  std::string out;
  for (; pi != resolved.end(); ++pi) {
    if (pi->empty()) continue;
    if (!out.empty()) out.push_back('/');
    out.append(pi->native());
  }
  return text::utf8_lossy(out);
}

GitResult<std::string> repo_path_arg(const fs::path& root, std::string_view p) {
  auto r = resolve_repo_path(root, p);
  if (!r) return r.error();
  return repo_relative_text(root, *r);
}

GitResult<std::vector<std::string>> repo_path_args(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto a = repo_path_arg(root, p);
    if (!a) return a.error();
    out.push_back(std::move(*a));
  }
  return out;
}

// ---- discovery and status

GitResult<Json> git_resolve_repo_blocking(WorkspaceRegistry& reg, const std::string& cwd, const WorkspaceEnv& env) {
  auto top = locate_repo(reg, cwd, env);
  if (!top) return top.error();
  if (!*top) return Json(nullptr);
  const ResolvedDir& dir = **top;
  std::string branch;
  auto lines = git_command_lines(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!lines) return lines.error();
  if (!lines->empty()) {
    branch = lines->front();
  } else {
    // Before the first commit HEAD names no commit, but the branch exists.
    auto sym = git_command_output(dir, {"symbolic-ref", "--short", "HEAD"});
    if (!sym) return sym.error();
    if (!*sym) return GitError::command_failed("failed to resolve HEAD", "");
    branch = **sym;
  }
  auto upstream = git_command_output(dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return upstream.error();
  return write_repo_info(dir.display, branch, *upstream, branch == "HEAD");
}

GitResult<Json> git_panel_snapshot_blocking(WorkspaceRegistry& reg, const std::string& cwd, const WorkspaceEnv& env) {
  auto top = locate_repo(reg, cwd, env);
  if (!top) return top.error();
  Json j = Json::object();
  if (!*top) {
    j["repo"] = nullptr;
    j["status"] = nullptr;
    return j;
  }
  auto st = git_status_porcelain(**top);
  if (!st) return st.error();
  j["repo"] = write_repo_info((*top)->display, st->data.branch, st->data.upstream, st->data.detached);
  j["status"] = write_git_status((*top)->display, st->data, st->truncated);
  return j;
}

GitResult<Json> git_status_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  auto st = git_status_porcelain(*dir);
  if (!st) return st.error();
  return write_git_status(dir->display, st->data, st->truncated);
}

// ---- staging

namespace {

// The repository and its paths resolved for git; none when the list is empty (git is not run).
struct PathRun {
  ResolvedDir dir;
  std::vector<std::string> rel;
};
GitResult<std::optional<PathRun>> open_with_paths(WorkspaceRegistry& reg, const std::string& repo,
                                                  const std::vector<std::string>& paths, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  if (paths.empty()) return std::optional<PathRun>();
  auto rel = repo_path_args(dir->canonical, paths);
  if (!rel) return rel.error();
  return std::optional<PathRun>(PathRun{std::move(*dir), std::move(*rel)});
}

}  // namespace

GitResult<Json> git_stage_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                   const std::vector<std::string>& paths, const WorkspaceEnv& env) {
  auto p = open_with_paths(reg, repo, paths, env);
  if (!p) return p.error();
  if (!*p) return Json(nullptr);
  auto out = run_checked((*p)->dir, with_paths({"add", "--"}, (*p)->rel), "git add failed");
  if (!out) return out.error();
  return Json(nullptr);
}

GitResult<Json> git_unstage_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                     const std::vector<std::string>& paths, const WorkspaceEnv& env) {
  auto p = open_with_paths(reg, repo, paths, env);
  if (!p) return p.error();
  if (!*p) return Json(nullptr);
  const ResolvedDir& dir = (*p)->dir;
  const auto& rel = (*p)->rel;
  auto reset = run_in(dir, with_paths({"reset", "HEAD", "--"}, rel));
  if (!reset) return reset.error();
  if (reset->exit_code == 0) return Json(nullptr);
  if (is_unborn_head_error(reset->stderr_bytes)) {
    // No commit yet: nothing to reset to, so the paths leave the index instead.
    auto rm = run_checked(dir, with_paths({"rm", "--cached", "-r", "--"}, rel), "git rm --cached failed");
    if (!rm) return rm.error();
    return Json(nullptr);
  }
  if (auto ok = classify_git_failure(*reset, "git reset failed"); !ok) return ok.error();
  return Json(nullptr);
}

GitResult<Json> git_discard_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                     const std::vector<DiscardEntry>& entries, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  if (entries.empty()) return Json(nullptr);
  std::vector<std::string> tracked, untracked;
  for (const auto& e : entries) {
    auto rel = repo_path_arg(dir->canonical, e.path);
    if (!rel) return rel.error();
    (e.untracked ? untracked : tracked).push_back(std::move(*rel));
  }
  if (!tracked.empty()) {
    auto out = run_checked(*dir, with_paths({"restore", "--worktree", "--"}, tracked), "git restore failed");
    if (!out) return out.error();
  }
  if (!untracked.empty()) {
    auto out = run_checked(*dir, with_paths({"clean", "-f", "-d", "--"}, untracked), "git clean failed");
    if (!out) return out.error();
  }
  return Json(nullptr);
}

// ---- commit

GitResult<Json> git_commit_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& message,
                                    const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  const std::string msg(text::trim(message));
  if (msg.empty()) return GitError::empty_commit_message();
  auto out = run_in(*dir, {"commit", "-m", msg});
  if (!out) return out.error();
  if (out->exit_code != 0 &&
      (contains_ci(out->stderr_bytes, "nothing to commit") || contains_ci(out->stdout_bytes, "nothing to commit")))
    return GitError::command_failed("git commit", "nothing staged");
  if (auto ok = classify_git_failure(*out, "git commit failed"); !ok) return ok.error();
  auto lines = git_command_lines(*dir, {"show", "-s", "--format=%H%n%s", "HEAD"});
  if (!lines) return lines.error();
  if (lines->empty()) return GitError::command_failed("failed to resolve commit sha", "");
  Json j = Json::object();
  j["commitSha"] = (*lines)[0];
  j["summary"] = lines->size() > 1 ? (*lines)[1] : std::string();
  return j;
}

// ---- remotes

GitResult<Json> git_fetch_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env) {
  return run_network(reg, repo, env, {"fetch", "--prune"}, "git fetch failed");
}

GitResult<Json> git_pull_ff_only_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env) {
  return run_network(reg, repo, env, {"pull", "--ff-only"}, "git pull --ff-only failed");
}

GitResult<Json> git_push_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  auto upstream = git_command_output(*dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return upstream.error();
  if (!*upstream) return GitError::no_upstream();
  auto out = run_checked(*dir, {"push"}, "git push failed", kNetworkLimit);
  if (!out) return out.error();
  const Upstream u = split_upstream(**upstream);
  Json j = Json::object();
  j["remote"] = json_opt(u.remote);
  j["branch"] = u.branch;
  j["pushed"] = true;
  return j;
}

}  // namespace vorn::modules::git
