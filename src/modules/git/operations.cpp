/*
 * Implements the git operations behind the source-control panel. Each public entry resolves the
 * requested folder through the workspace registry, checks that the folder is authorized and that
 * git is available (open_repo), turns caller paths into repository-relative literal pathspecs,
 * runs git through run_git and shapes the result as JSON. The repository's top folder is found
 * first by find_top_folder without a git run, and git is asked only when that walk cannot decide.
 * resolve_repo_path confines path arguments to the repository root, including paths that no longer
 * exist. Diff and file answers are written directly as JSON text, and some independent git runs go
 * side by side on the blocking pool.
 */
#include "modules/git/operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <future>
#include <memory>

#include "modules/git/discovery.hpp"
#include "platform/paths.hpp"
#include "support/errors.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace vorn::modules::git {
namespace {

namespace fs = std::filesystem;

// Git reads every path after "--" as a pattern unless told otherwise: "[id].tsx" would name
// "i.tsx" and "d.tsx", and "*" everything.
std::vector<std::string> literal(std::vector<std::string> args) {
  // Put at the front so it reaches git as a global option before the subcommand:
  // {"add","--","[id].tsx"} becomes {"--literal-pathspecs","add","--","[id].tsx"}.
  args.insert(args.begin(), "--literal-pathspecs");
  return args;
}

std::vector<std::string> with_paths(std::vector<std::string> head, const std::vector<std::string>& paths) {
  head.insert(head.end(), paths.begin(), paths.end());
  return literal(std::move(head));
}

// Runs fn on a blocking-pool thread of its own; the future holds its answer.
template <class F>
auto on_pool(F fn) -> std::future<decltype(fn())> {
  // The packaged_task is held through a shared_ptr so the lambda handed to the pool can be copied
  // and keeps the task alive until the pool thread runs it.
  auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
  auto answer = task->get_future();
  // An exception thrown by fn is stored in the future and rethrown by get(), as packaged_task
  // does.
  rt::spawn_blocking([task] { (*task)(); });
  return answer;
}

GitResult<GitOutput> run_in(const ResolvedDir& dir, std::vector<std::string> args,
                            std::chrono::seconds limit = kStandardLimit, GitRunKind kind = GitRunKind::Own) {
  // target_of chooses local git or the WSL distribution from dir.distro.
  return run_git(target_of(dir), dir.display, args, limit, kind);
}

// A run that must succeed: its output, or the classified failure under the context.
GitResult<GitOutput> run_checked(const ResolvedDir& dir, std::vector<std::string> args, std::string_view context,
                                 std::chrono::seconds limit = kStandardLimit, GitRunKind kind = GitRunKind::Own) {
  auto out = run_in(dir, std::move(args), limit, kind);
  // A run that could not take place at all is passed on unchanged.
  if (!out) return out;
  // Only the failure is taken from the classification; on success the whole output is returned so
  // callers can still read stdout.
  if (auto ok = classify_git_failure(*out, context); !ok) return ok.error();
  return out;
}

GitResult<ResolvedDir> resolve_dir(WorkspaceRegistry& registry, std::string_view requested, const WorkspaceEnv& env) {
  auto r = registry.canonicalize_dir_cached(requested, env);
  // Only NotADirectory keeps its own kind; every other canonicalization failure becomes an I/O
  // error carrying the registry's detail text.
  if (auto* e = std::get_if<workspace::CanonicalDirError>(&r)) {
    if (e->kind == workspace::CanonicalDirError::Kind::NotADirectory) return GitError::not_a_directory(e->detail);
    return GitError::io(e->detail);
  }
  return std::get<ResolvedDir>(std::move(r));
}

// authorize_repo_root, then the availability check for its target.
GitResult<ResolvedDir> open_repo(WorkspaceRegistry& registry, std::string_view repo, const WorkspaceEnv& env) {
  // Authorization comes first, so git is neither checked nor run for a folder the workspace does
  // not cover.
  auto dir = authorize_repo_root(registry, repo, env);
  if (!dir) return dir;
  if (auto ok = ensure_git_available(target_of(*dir)); !ok) return ok.error();
  return dir;
}

// An absent value is written as JSON null rather than leaving the key out.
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
    // Each one-character porcelain status code becomes a one-character string.
    e["indexStatus"] = std::string(1, f.index_status);
    e["worktreeStatus"] = std::string(1, f.worktree_status);
    e["staged"] = f.staged;
    e["unstaged"] = f.unstaged;
    e["untracked"] = f.untracked;
    e["statusLabel"] = f.status_label;
    e["lossyPath"] = f.lossy_path;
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
  // "-z" ends records with NUL so paths arrive unquoted, "--untracked-files=all" lists each
  // untracked file instead of its folder, and "--branch" adds the header lines parsed into branch,
  // upstream, ahead and behind.
  auto out = run_checked(dir, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"},
                         "git status failed");
  if (!out) return out.error();
  // truncated carries whether stdout hit its cap, so the panel can tell that the list is partial.
  return StatusRun{parse_porcelain_status(out->stdout_bytes), out->stdout_truncated};
}

// The top folder as the workspace names it (a path inside the distribution for WSL), found without
// a git run where that gives git's own answer; none outside any work tree.
GitResult<std::optional<std::string>> top_folder_text(const ResolvedDir& dir) {
  // A distribution's folders are walked up to its root, which stands for its "/".
  std::filesystem::path floor = "/";
  // Starting at AskGit means a WSL folder whose distribution root cannot be canonicalized, or that
  // lies outside it, falls through to a git run.
  TopFolder found{TopFolder::Kind::AskGit, {}};
  if (!dir.distro) {
    // A local folder is walked up to the default floor "/".
    found = find_top_folder(dir.canonical);
  } else if (auto root = workspace::canonicalize(platform::wsl_share_root() / *dir.distro);
             root && workspace::path_starts_with(dir.canonical, *root)) {
    floor = std::move(*root);
    found = find_top_folder(dir.canonical, floor);
  }
  switch (found.kind) {
    case TopFolder::Kind::None: return std::optional<std::string>();
    case TopFolder::Kind::Found: {
      if (!dir.distro) return std::optional<std::string>(found.top.native());
      // The floor prefix is cut off to give the path as seen inside the distribution: floor "/x/d"
      // and top "/x/d/home/a" give "/home/a", and a top equal to the floor leaves an empty rest,
      // reported as "/".
      const std::string rest = found.top.native().substr(floor.native().size());
      return std::optional<std::string>(rest.empty() ? "/" : rest);
    }
    case TopFolder::Kind::AskGit: break;
  }
  // Reached only for AskGit.
  auto out = run_in(dir, {"rev-parse", "--show-toplevel"});
  if (!out) return out.error();
  if (out->timed_out) return GitError::timed_out("git command");
  // A non-zero exit means no work tree holds the folder, which is an answer rather than an error;
  // only a timeout is an error.
  if (out->exit_code != 0) return std::optional<std::string>();
  // The bytes as printed: a folder whose name is not UTF-8 is still that folder.
  auto line = first_output_line_bytes(out->stdout_bytes);
  // Empty output is also treated as outside any work tree.
  if (!line) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*line));
}

// The repository's top folder for a working folder, registered as a workspace root; none outside any repository.
GitResult<std::optional<ResolvedDir>> locate_repo(WorkspaceRegistry& registry, const std::string& cwd,
                                                  const WorkspaceEnv& env) {
  // The working folder itself must resolve and be authorized before any discovery.
  auto dir = open_repo(registry, cwd, env);
  if (!dir) return dir.error();
  auto top = top_folder_text(*dir);
  if (!top) return top.error();
  if (!*top) return std::optional<ResolvedDir>();
  // The top-folder text, a distribution path for WSL, goes through the registry again so the
  // answer has canonical and display forms like any requested folder.
  auto top_dir = resolve_dir(registry, **top, env);
  if (!top_dir) return top_dir.error();
  (void)registry.authorize_root(top_dir->canonical);
  return std::optional<ResolvedDir>(std::move(*top_dir));
}

bool contains_ci(std::string_view bytes, std::string_view phrase) {
  // Only ASCII letters are folded, so the phrase must already be lowercase.
  return text::to_lower_ascii(text::utf8_lossy(bytes)).find(phrase) != std::string::npos;
}

GitResult<Json> run_network(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env,
                            std::vector<std::string> args, std::string_view context) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // Network runs get the longer kNetworkLimit and the Person run kind; credential and host-key
  // failures come back as their own error kinds through classify_git_failure.
  auto out = run_checked(*dir, std::move(args), context, kNetworkLimit, GitRunKind::Person);
  if (!out) return out.error();
  // Success carries no data, so the answer is JSON null.
  return Json(nullptr);
}

}  // namespace

// ---- frame

GitTarget target_of(const ResolvedDir& dir) { return dir.distro ? GitTarget::wsl(*dir.distro) : GitTarget::local(); }

GitResult<ResolvedDir> authorize_repo_root(WorkspaceRegistry& registry, std::string_view repo_root,
                                           const WorkspaceEnv& env) {
  auto dir = resolve_dir(registry, repo_root, env);
  if (!dir) return dir;
  // The check is made on the canonical path, not on the text the caller sent.
  if (!registry.is_path_authorized(dir->canonical)) return GitError::outside_workspace(dir->canonical);
  return dir;
}

GitResult<std::optional<std::string>> git_command_output(const ResolvedDir& dir, std::vector<std::string> args) {
  auto out = run_in(dir, std::move(args));
  if (!out) return out.error();
  // A timeout is an error, but a non-zero exit only means "no answer" (an empty optional); callers
  // read that as absence, for example as no upstream.
  if (out->timed_out) return GitError::timed_out("git command");
  if (out->exit_code != 0) return std::optional<std::string>();
  // Only the first line of stdout is kept.
  return first_output_line(out->stdout_bytes);
}

GitResult<std::vector<std::string>> git_command_lines(const ResolvedDir& dir, std::vector<std::string> args) {
  auto out = run_in(dir, std::move(args));
  if (!out) return out.error();
  if (out->timed_out) return GitError::timed_out("git command");
  // As in git_command_output, a failed run gives an empty list rather than an error.
  if (out->exit_code != 0) return std::vector<std::string>();
  return output_lines(out->stdout_bytes);
}

// ---- repository paths

namespace {

// realpath with the errno of a failure.
std::variant<fs::path, int> real_path_or_errno(const fs::path& p) {
  // With a null buffer realpath allocates the result, which must be released with free; errno is
  // returned at once, before another call can overwrite it.
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return errno;
  fs::path out(r);
  std::free(r);
  return out;
}

}  // namespace

// Checks a caller's repository-relative path and maps it to an absolute path under root. Root is
// compared with realpath results, so it must be canonical.
GitResult<fs::path> resolve_repo_path(const fs::path& root, std::string_view p) {
  if (p.empty()) return GitError::invalid_path("");
  // A colon, a NUL or any byte below 0x20 anywhere in the path makes it invalid.
  if (p.find(':') != std::string_view::npos || p.find('\0') != std::string_view::npos)
    return GitError::invalid_path(std::string(p));
  for (char c : p)
    if (static_cast<unsigned char>(c) < 0x20) return GitError::invalid_path(std::string(p));
  // A leading backslash is refused like a leading slash, even though only "/" separates pieces
  // below.
  if (p.front() == '/' || p.front() == '\\') return GitError::invalid_path(std::string(p));
  // Only "/" separates: on Linux "\" is part of a name, and the path git receives is the one checked here.
  for (size_t i = 0; i <= p.size();) {
    // The loop runs while i <= size, so the piece after the last slash is checked too. "a/../b"
    // fails on "..", while "a//b" yields an empty piece that passes.
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view piece = p.substr(i, j - i);
    if (piece == "." || piece == "..") return GitError::invalid_path(std::string(p));
    i = j + 1;
  }
  const fs::path candidate = root / std::string(p);
  // realpath resolves links, so a link inside the repository that points elsewhere resolves
  // outside root and is reported as outside the workspace.
  auto r = real_path_or_errno(candidate);
  if (auto* c = std::get_if<fs::path>(&r)) {
    if (!workspace::path_starts_with(*c, root)) return GitError::outside_workspace(*c);
    return *c;
  }
  // Any failure other than "does not exist", such as a permission error, becomes an I/O error.
  if (std::get<int>(r) != ENOENT) return GitError::io(os_error_text(std::get<int>(r)));
  // A path that does not exist (a deleted file): the nearest existing ancestor, then the rest again.
  std::string current = candidate.native();
  std::vector<std::string> tail;
  while (true) {
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    // Trailing slashes were dropped just before, so rfind finds the separator in front of the last
    // name.
    const size_t slash = current.rfind('/');
    // When no slash is left, or the last name is empty, the walk cannot go on; when nothing exists
    // up to "/", this ends the loop with invalid_path.
    if (slash == std::string::npos || slash + 1 >= current.size()) return GitError::invalid_path(std::string(p));
    tail.push_back(current.substr(slash + 1));
    // Cutting at position 0 keeps "/" instead of leaving an empty string.
    current.resize(slash == 0 ? 1 : slash);
    auto parent = real_path_or_errno(current);
    if (auto* c = std::get_if<fs::path>(&parent)) {
      // The existing ancestor must still lie under root. The names appended after it came from p,
      // which holds no "." or ".." pieces.
      if (!workspace::path_starts_with(*c, root)) return GitError::outside_workspace(*c);
      fs::path out = *c;
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) out /= *it;
      return out;
    }
    // The loop goes on only while ancestors are missing.
    if (std::get<int>(parent) != ENOENT) return GitError::io(os_error_text(std::get<int>(parent)));
  }
}

std::string repo_relative_text(const fs::path& root, const fs::path& resolved) {
  // Skips as many non-empty components of resolved as root has, then joins the rest with "/". Root
  // "/r" against "/r/src/a.ts" gives "src/a.ts". A trailing slash on root yields an empty last
  // element, which is skipped without using up a component of resolved. Resolved must lie under
  // root, as resolve_repo_path ensures.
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
  // The first bad path fails the whole list; no partial list is returned.
  for (const auto& p : paths) {
    auto a = repo_path_arg(root, p);
    if (!a) return a.error();
    out.push_back(std::move(*a));
  }
  return out;
}

// ---- discovery and status

GitResult<Json> git_resolve_repo_blocking(WorkspaceRegistry& reg, const std::string& cwd, const WorkspaceEnv& env) {
  // locate_repo authorizes the folder and finds its top folder; outside any repository the answer
  // is JSON null, not an error.
  auto top = locate_repo(reg, cwd, env);
  if (!top) return top.error();
  if (!*top) return Json(nullptr);
  const ResolvedDir& dir = **top;
  // The upstream does not depend on the branch's answer: both runs go at once.
  auto upstream_run = on_pool([d = dir] {
    return git_command_output(d, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  });
  std::string branch;
  // On a detached HEAD git prints "HEAD", which sets isDetached in the answer.
  auto lines = git_command_lines(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!lines) return lines.error();
  if (!lines->empty()) {
    branch = lines->front();
  } else {
    // Before the first commit HEAD names no commit, but the branch exists.
    auto sym = git_command_output(dir, {"symbolic-ref", "--short", "HEAD"});
    if (!sym) return sym.error();
    // symbolic-ref gives no answer when HEAD is not a symbolic reference, so no branch name can be
    // reported.
    if (!*sym) return GitError::command_failed("failed to resolve HEAD", "");
    branch = **sym;
  }
  // get() waits for the upstream run; a branch without an upstream gives an empty optional,
  // written as null.
  auto upstream = upstream_run.get();
  if (!upstream) return upstream.error();
  return write_repo_info(dir.display, branch, *upstream, branch == "HEAD");
}

GitResult<Json> git_panel_snapshot_blocking(WorkspaceRegistry& reg, const std::string& cwd, const WorkspaceEnv& env) {
  // One porcelain status run gives both the repository info and the file list, since "--branch"
  // adds the branch header lines.
  auto top = locate_repo(reg, cwd, env);
  if (!top) return top.error();
  Json j = Json::object();
  // Outside any repository both parts are null, and this is not an error.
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
  // Unlike the snapshot, no top folder is looked for: git runs in the folder given as the
  // repository.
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
// An empty path list still authorizes the repository and checks for git, but returns none so that
// callers return without running git.
GitResult<std::optional<PathRun>> open_with_paths(WorkspaceRegistry& reg, const std::string& repo,
                                                  const std::vector<std::string>& paths, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  if (paths.empty()) return std::optional<PathRun>();
  // Paths are checked against the canonical root; any bad path fails the whole call before git
  // runs.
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
  // For paths ["a b.txt"] git receives --literal-pathspecs add -- "a b.txt" as separate arguments.
  auto out = run_checked((*p)->dir, with_paths({"add", "--"}, (*p)->rel), "git add failed", kStandardLimit,
                         GitRunKind::Person);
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
  // run_in rather than run_checked, because a failure must be examined before it is classified.
  auto reset = run_in(dir, with_paths({"reset", "HEAD", "--"}, rel), kStandardLimit, GitRunKind::Person);
  if (!reset) return reset.error();
  if (reset->exit_code == 0) return Json(nullptr);
  // "rm --cached" removes only index entries and leaves working files in place; "-r" lets a folder
  // path take its contents out of the index.
  if (is_unborn_head_error(reset->stderr_bytes)) {
    // No commit yet: nothing to reset to, so the paths leave the index instead.
    auto rm = run_checked(dir, with_paths({"rm", "--cached", "-r", "--"}, rel), "git rm --cached failed",
                          kStandardLimit, GitRunKind::Person);
    if (!rm) return rm.error();
    return Json(nullptr);
  }
  // Any other reset failure is classified as usual.
  if (auto ok = classify_git_failure(*reset, "git reset failed"); !ok) return ok.error();
  return Json(nullptr);
}

GitResult<Json> git_discard_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                     const std::vector<DiscardEntry>& entries, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // open_repo runs first, so an empty list still reports authorization or availability errors.
  if (entries.empty()) return Json(nullptr);
  std::vector<std::string> tracked, untracked;
  for (const auto& e : entries) {
    // Each entry must resolve inside the repository; the first bad path fails the whole discard
    // before any git run.
    auto rel = repo_path_arg(dir->canonical, e.path);
    if (!rel) return rel.error();
    (e.untracked ? untracked : tracked).push_back(std::move(*rel));
  }
  // Plain "git diff" compares the working tree with the index, and "--diff-filter=A" keeps only
  // added paths; "--no-renames" keeps an added path from being paired with a deleted one and left
  // out.
  if (!tracked.empty()) {
    // A path added with intent (the new side of a rename in the tree) has nothing to restore: the
    // index holds no content for it, and a restore would empty the file. Discarding it removes it.
    auto added =
        run_checked(*dir, with_paths({"diff", "--no-renames", "--name-only", "-z", "--diff-filter=A", "--"}, tracked),
                    "git diff failed");
    if (!added) return added.error();
    std::vector<std::string> intended;
    // Splits NUL-ended names, skipping empty pieces and still taking a final name with no NUL:
    // "a\0b\0" gives ["a","b"].
    for (std::string_view rest = added->stdout_bytes; !rest.empty();) {
      const size_t nul = std::min(rest.find('\0'), rest.size());
      if (nul > 0) intended.emplace_back(rest.substr(0, nul));
      rest.remove_prefix(std::min(nul + 1, rest.size()));
    }
    // Matching is by exact text, so a path is moved to the removal list only when git prints it
    // just as it was passed.
    std::erase_if(tracked, [&](const std::string& p) { return std::ranges::find(intended, p) != intended.end(); });
    if (!intended.empty()) {
      // "rm -f" drops both the index entry and the working file.
      auto out = run_checked(*dir, with_paths({"rm", "-q", "-f", "--"}, intended), "git rm failed",
                             kStandardLimit, GitRunKind::Person);
      if (!out) return out.error();
    }
  }
  // The steps run in the order remove, restore, clean; a failure stops the later ones, and the
  // earlier ones stay done.
  if (!tracked.empty()) {
    // "restore --worktree" copies the index version over the working file, so staged changes are
    // kept.
    auto out = run_checked(*dir, with_paths({"restore", "--worktree", "--"}, tracked), "git restore failed",
                           kStandardLimit, GitRunKind::Person);
    if (!out) return out.error();
  }
  if (!untracked.empty()) {
    // "-f" is needed for clean to delete anything, and "-d" lets a folder path be removed with its
    // contents.
    auto out = run_checked(*dir, with_paths({"clean", "-f", "-d", "--"}, untracked), "git clean failed",
                           kStandardLimit, GitRunKind::Person);
    if (!out) return out.error();
  }
  return Json(nullptr);
}

// ---- commit

GitResult<Json> git_commit_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& message,
                                    const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // The trimmed text serves both for the emptiness test and as the message itself; "  \n" fails
  // here without a git run.
  const std::string msg(text::trim(message));
  if (msg.empty()) return GitError::empty_commit_message();
  // The message goes to git as one argument after -m, not through a shell.
  auto out = run_in(*dir, {"commit", "-m", msg}, kStandardLimit, GitRunKind::Person);
  if (!out) return out.error();
  // Git may print "nothing to commit" on either stream, so both are searched, and the answer names
  // the cause instead of repeating git's text.
  if (out->exit_code != 0 &&
      (contains_ci(out->stderr_bytes, "nothing to commit") || contains_ci(out->stdout_bytes, "nothing to commit")))
    return GitError::command_failed("git commit", "nothing staged");
  if (auto ok = classify_git_failure(*out, "git commit failed"); !ok) return ok.error();
  // The format prints the full hash and the subject on separate lines.
  auto lines = git_command_lines(*dir, {"show", "-s", "--format=%H%n%s", "HEAD"});
  if (!lines) return lines.error();
  if (lines->empty()) return GitError::command_failed("failed to resolve commit sha", "");
  Json j = Json::object();
  j["commitSha"] = (*lines)[0];
  // Without a second line the summary is empty.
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
  // The upstream is read before pushing, so a branch without one reports NoUpstream instead of
  // making a network run.
  auto upstream = git_command_output(*dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!upstream) return upstream.error();
  if (!*upstream) return GitError::no_upstream();
  auto out = run_checked(*dir, {"push"}, "git push failed", kNetworkLimit, GitRunKind::Person);
  if (!out) return out.error();
  // The remote and branch reported come from the upstream read before the push.
  const Upstream u = split_upstream(**upstream);
  Json j = Json::object();
  j["remote"] = json_opt(u.remote);
  j["branch"] = u.branch;
  j["pushed"] = true;
  return j;
}


// ---- diffs and file versions

namespace {

struct Patch {
  std::string text;
  bool truncated = false;
};

// stdout is moved out when it is valid UTF-8, which saves copying a large patch; out's stdout must
// not be relied on afterwards.
Patch patch_of(GitOutput& out) {
  Patch p;
  p.truncated = out.stdout_truncated;
  p.text = text::is_valid_utf8(out.stdout_bytes) ? std::move(out.stdout_bytes) : text::utf8_lossy(out.stdout_bytes);
  return p;
}

// Bytes each byte of valid UTF-8 text adds when written into a JSON string: 1 for the two-letter
// escapes, 5 for "\u00XX", 0 for the rest.
constexpr std::array<uint8_t, 256> kEscapeExtra = [] {
  // Every control byte first gets 5, then the two-letter escapes overwrite theirs with 1, so the
  // order of the two loops matters. Bytes from 0x7F up count 0 and are written as they are.
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (char c : {'"', '\\', '\n', '\r', '\t', '\b', '\f'}) t[static_cast<unsigned char>(c)] = 1;
  return t;
}();

// The length of s written as a JSON string, quotes included.
size_t json_string_size(std::string_view s) {
  size_t extra = 0;
  for (const char c : s) extra += kEscapeExtra[static_cast<unsigned char>(c)];
  return s.size() + extra + 2;
}

// A JSON string of valid UTF-8 text. The patch and file answers run to megabytes, where the
// general serialiser's per-character path costs more than git itself; callers reserve the room
// json_string_size gives, so the text is written in runs without the buffer growing.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // run marks where the pending stretch of unescaped bytes begins; each escaped byte first flushes
  // that stretch, then writes its escape.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kEscapeExtra[c] == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  // Flushes the unescaped bytes after the last escape.
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

ipc::JsonText write_diff_text(const Patch& p) {
  std::string out = "{\"diffText\":";
  // The 20 spare bytes cover ",\"truncated\":false}", which is 19 bytes, so the string never has
  // to grow.
  out.reserve(out.size() + json_string_size(p.text) + 20);
  append_json_string(out, p.text);
  out += p.truncated ? ",\"truncated\":true}" : ",\"truncated\":false}";
  return ipc::JsonText::raw(std::move(out));
}

// The patch of one path (already repository-relative), or of the whole repository.
GitResult<Patch> diff_patch(const ResolvedDir& dir, const std::optional<std::string>& rel, bool staged) {
  // Without a path there is no "--" and no pathspec, and the patch covers the whole repository.
  std::vector<std::string> args = {"diff"};
  // "--cached" compares the index with HEAD; without it the working tree is compared with the
  // index.
  if (staged) args.push_back("--cached");
  if (rel) {
    args.push_back("--");
    args.push_back(*rel);
    args = literal(std::move(args));
  }
  auto out = run_checked(dir, std::move(args), "git diff failed");
  if (!out) return out.error();
  return patch_of(*out);
}

// One stored version; absent when git cannot produce it.
GitResult<FileVersion> git_show_blob(const ResolvedDir& dir, const std::string& rev_path) {
  // rev_path is "REV:path", or ":path" for the index version.
  auto out = run_in(dir, {"show", rev_path});
  if (!out) return out.error();
  if (out->timed_out) return GitError::timed_out("git show");
  // A non-zero exit, for example for a path missing in that revision, gives an absent version
  // rather than an error; only a timeout fails.
  if (out->exit_code != 0) return FileVersion::absent();
  return decode_file_version(out->stdout_bytes);
}

ipc::JsonText write_diff_content(const FileVersion& original, const FileVersion& modified, const Patch& patch) {
  // Binary and absent versions are written as empty strings, and isBinary says whether either side
  // is binary.
  auto text_of = [](const FileVersion& v) { return v.kind == FileVersion::Kind::Text ? std::string_view(v.text) : ""; };
  const bool binary = original.kind == FileVersion::Kind::Binary || modified.kind == FileVersion::Kind::Binary;
  std::string out = "{\"originalContent\":";
  // The 128 spare bytes cover the fixed keys and literals, about 91 bytes in all.
  out.reserve(json_string_size(text_of(original)) + json_string_size(text_of(modified)) +
              json_string_size(patch.text) + 128);
  append_json_string(out, text_of(original));
  out += ",\"modifiedContent\":";
  append_json_string(out, text_of(modified));
  out += binary ? ",\"isBinary\":true,\"fallbackPatch\":" : ",\"isBinary\":false,\"fallbackPatch\":";
  append_json_string(out, patch.text);
  out += patch.truncated ? ",\"truncated\":true}" : ",\"truncated\":false}";
  return ipc::JsonText::raw(std::move(out));
}

}  // namespace

// Reads a working file for the diff view; a missing path, or one that runs through something that
// is not a folder, is an absent version.
GitResult<FileVersion> read_worktree_file(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileVersion::absent();
    return GitError::io(last_os_error_text());
  }
  // lstat does not follow the last name, so a link is refused instead of read.
  if (S_ISLNK(st.st_mode)) return GitError::symlink_refused(path);
  if (S_ISDIR(st.st_mode)) return FileVersion::absent();
  // A FIFO, socket or device would block the reader or never end: only regular files are read.
  if (!S_ISREG(st.st_mode)) return FileVersion::absent();
  // The size is checked before opening, so an oversized file is never read.
  if (static_cast<uint64_t>(st.st_size) > kMaxDiffFile)
    return GitError::file_too_large(path, static_cast<uint64_t>(st.st_size), kMaxDiffFile);
  // The entry may change between the look and the open: the open follows no link and never blocks,
  // and the descriptor itself is checked again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // ELOOP from O_NOFOLLOW means the entry became a link after lstat.
    if (errno == ELOOP) return GitError::symlink_refused(path);
    if (errno == ENOENT) return FileVersion::absent();
    return GitError::io(last_os_error_text());
  }
  // Closer closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The type and size are checked again on the descriptor, which is what is actually read.
  if (::fstat(fd, &st) != 0) return GitError::io(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return FileVersion::absent();
  if (static_cast<uint64_t>(st.st_size) > kMaxDiffFile)
    return GitError::file_too_large(path, static_cast<uint64_t>(st.st_size), kMaxDiffFile);
  std::string bytes;
  // One byte more than st_size is requested, so a file that grew after fstat fills the buffer and
  // is noticed.
  bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return GitError::io(last_os_error_text());
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
    // When the buffer fills and holds no more than the limit, it is doubled up to kMaxDiffFile +
    // 1. Once got reaches kMaxDiffFile + 1 no growth happens, got equals the buffer size and the
    // loop ends after reading just one byte over the limit.
    if (got == bytes.size() && got <= kMaxDiffFile) bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxDiffFile + 1));
  }
  if (got > kMaxDiffFile) return GitError::file_too_large(path, got, kMaxDiffFile);  // it grew meanwhile
  bytes.resize(got);
  // decode_file_version decides between a text and a binary version.
  return decode_file_version(bytes);
}

GitResult<ipc::JsonText> git_diff_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                  const std::optional<std::string>& path, bool staged, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  std::optional<std::string> rel;
  // A missing or empty path asks for the patch of the whole repository.
  if (path && !path->empty()) {
    auto r = repo_path_arg(dir->canonical, *path);
    if (!r) return r.error();
    rel = std::move(*r);
  }
  auto p = diff_patch(*dir, rel, staged);
  if (!p) return p.error();
  return write_diff_text(*p);
}

GitResult<ipc::JsonText> git_show_commit_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& sha,
                                         const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // The identifier is checked before it reaches git's argument list.
  if (!is_valid_commit_sha(sha)) return GitError::command_failed("git show", "invalid commit identifier");
  // The trailing "--" makes git read the identifier as a revision, never as a path.
  auto out =
      run_checked(*dir, {"show", "--no-color", "--patch-with-stat", sha, "--"}, "git show failed");
  if (!out) return out.error();
  return write_diff_text(patch_of(*out));
}

GitResult<ipc::JsonText> git_diff_content_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& path,
                                          bool staged, const std::optional<std::string>& original_path,
                                          const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // The absolute path is kept for reading the working file, and the relative text is what git is
  // given.
  auto abs = resolve_repo_path(dir->canonical, path);
  if (!abs) return abs.error();
  const std::string rel = repo_relative_text(dir->canonical, *abs);
  std::optional<std::string> rel_original;
  if (original_path && !original_path->empty()) {
    auto r = repo_path_arg(dir->canonical, *original_path);
    if (!r) return r.error();
    rel_original = std::move(*r);
  }
  // The git runs go side by side; the answer still reports the first failure in the order
  // original, modified, patch. Each helper owns copies of what it reads.
  auto patch = on_pool([d = *dir, rel, staged] { return diff_patch(d, rel, staged); });
  std::future<GitResult<FileVersion>> index;
  if (staged) index = on_pool([d = *dir, rev = ":" + rel] { return git_show_blob(d, rev); });
  // Staged: the original is HEAD's version at the old path of a rename and the modified side is
  // the index. Unstaged: the original is the index and the modified side is the working file. A
  // staged rename old.ts to new.ts reads "HEAD:old.ts" and ":new.ts".
  auto original = git_show_blob(*dir, staged ? "HEAD:" + rel_original.value_or(rel) : ":" + rel);
  // index was assigned only when staged, so get() is called only then; otherwise the working file
  // is read on this thread.
  auto modified = staged ? index.get() : read_worktree_file(*abs);
  // Errors are examined only after both versions are obtained, which gives the order original,
  // modified, patch.
  if (!original) return original.error();
  if (!modified) return modified.error();
  auto p = patch.get();
  if (!p) return p.error();
  return write_diff_content(*original, *modified, *p);
}

GitResult<ipc::JsonText> git_commit_file_diff_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& sha,
                                              const std::string& path, const std::optional<std::string>& original_path,
                                              const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  if (!is_valid_commit_sha(sha)) return GitError::command_failed("git show", "invalid commit sha");
  auto rel_new = repo_path_arg(dir->canonical, path);
  if (!rel_new) return rel_new.error();
  std::string rel_old = *rel_new;
  if (original_path && !original_path->empty()) {
    auto r = repo_path_arg(dir->canonical, *original_path);
    if (!r) return r.error();
    rel_old = std::move(*r);
  }
  // "sha^" has no answer for a root commit, so the original stays absent and the file shows as
  // added.
  auto parent = git_command_output(*dir, {"rev-parse", sha + "^"});
  if (!parent) return parent.error();
  FileVersion original = FileVersion::absent();
  if (*parent) {
    // The parent's version is read at the old path, so a rename shows its previous content.
    auto v = git_show_blob(*dir, **parent + ":" + rel_old);
    if (!v) return v.error();
    original = std::move(*v);
  }
  auto modified = git_show_blob(*dir, sha + ":" + *rel_new);
  if (!modified) return modified.error();
  // "--format=" drops the commit header so only the patch remains, and "-m --first-parent" gives a
  // merge commit's diff against its first parent.
  std::vector<std::string> args = {"show", "--no-color", "--format=", "-m", "--first-parent", sha, "--", *rel_new};
  // For a rename both paths are given, so the patch covers both sides.
  if (rel_old != *rel_new) args.push_back(rel_old);
  auto out = run_checked(*dir, literal(std::move(args)), "git show <commit> -- <path> failed");
  if (!out) return out.error();
  return write_diff_content(original, *modified, patch_of(*out));
}

// ---- remote URL, history, files of a commit

GitResult<Json> git_remote_url_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& name,
                                        const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // An invalid remote name gives null without a git run, the same answer as a remote with no URL.
  if (!is_valid_remote_name(name)) return Json(nullptr);
  // When the key is unset, config --get exits non-zero, which becomes null.
  auto url = git_command_output(*dir, {"config", "--get", "remote." + name + ".url"});
  if (!url) return url.error();
  return json_opt(*url);
}

GitResult<Json> git_log_blocking(WorkspaceRegistry& reg, const std::string& repo, std::optional<uint32_t> limit,
                                 const std::optional<std::string>& before_sha, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // A missing limit gives 30, 0 gives 1 and 500 gives 200.
  const uint32_t page = std::clamp<uint32_t>(limit.value_or(30), 1, 200);
  // Fields are separated by the 0x1f byte, %P lists the parent hashes separated by spaces, and
  // "--shortstat" adds the line parsed into the file, insertion and deletion counts.
  std::vector<std::string> args = {"log", "--no-color", "--shortstat", "--max-count=" + std::to_string(page),
                                   "--format=%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s"};
  if (before_sha && !before_sha->empty()) {
    if (!is_valid_commit_sha(*before_sha)) return GitError::command_failed("git log", "invalid cursor sha");
    // "sha^" starts the page at the cursor's first parent, so the cursor commit is not listed
    // again.
    args.push_back(*before_sha + "^");
  }
  auto out = run_in(*dir, std::move(args));
  if (!out) return out.error();
  if (out->timed_out) return GitError::timed_out("git log");
  Json list = Json::array();
  if (out->exit_code != 0) {
    // No commit yet, or a cursor without a parent: the end of the history, not a failure.
    const std::string err = text::to_lower_ascii(text::utf8_lossy(out->stderr_bytes));
    for (std::string_view phrase :
         {"does not have any commits yet", "bad default revision", "unknown revision", "ambiguous argument 'head'"})
      if (err.find(phrase) != std::string::npos) return list;
    // A non-zero exit always classifies as a failure, so error() can be taken directly.
    return classify_git_failure(*out, "git log failed").error();
  }
  for (const auto& c : parse_log_output(out->stdout_bytes)) {
    Json e = Json::object();
    e["sha"] = c.sha;
    e["shortSha"] = c.short_sha;
    e["author"] = c.author;
    e["authorEmail"] = c.author_email;
    e["timestampSecs"] = c.timestamp_secs;
    e["parents"] = c.parents;
    e["subject"] = c.subject;
    e["filesChanged"] = c.files_changed;
    e["insertions"] = c.insertions;
    e["deletions"] = c.deletions;
    list.push_back(std::move(e));
  }
  return list;
}

GitResult<Json> git_commit_files_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& sha,
                                          const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  if (!is_valid_commit_sha(sha)) return GitError::command_failed("git diff-tree", "invalid commit sha");
  // Two runs: given both options at once, git prints only the name-status part. Renames and
  // copies are detected the same way in both, so the records pair by their new path.
  auto names = run_checked(*dir, {"diff-tree", "--no-commit-id", "-r", "-z", "-M", "-C", "--name-status", sha},
                           "git diff-tree failed");
  if (!names) return names.error();
  // "-r" descends into folders, "-M -C" detect renames and copies, and "-z" gives NUL-separated
  // records in both runs.
  auto counts = run_checked(*dir, {"diff-tree", "--no-commit-id", "-r", "-z", "-M", "-C", "--numstat", sha},
                            "git diff-tree failed");
  if (!counts) return counts.error();
  Json list = Json::array();
  // parse_commit_files pairs the name-status and numstat records into one entry per file.
  for (const auto& f : parse_commit_files(names->stdout_bytes, counts->stdout_bytes)) {
    Json e = Json::object();
    e["path"] = f.path;
    e["originalPath"] = json_opt(f.original_path);
    e["status"] = f.status;
    e["statusLabel"] = f.status_label;
    e["added"] = f.added;
    e["removed"] = f.removed;
    e["isBinary"] = f.is_binary;
    e["lossyPath"] = f.lossy_path;
    list.push_back(std::move(e));
  }
  return list;
}

// ---- branches and checkout

GitResult<Json> git_list_branches_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // Best effort from here on: a failed query leaves its part out.
  auto head = git_command_output(*dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  // The branch is detached when rev-parse prints "HEAD"; a failed query counts as not detached.
  const bool detached = head && *head && **head == "HEAD";
  std::vector<BranchEntry> local;
  // Each line holds the short name, a NUL, then git's marker for the current branch.
  auto branches = run_in(*dir, {"branch", "--format=%(refname:short)%00%(HEAD)"});
  // A failed or timed-out branch listing leaves the local list empty instead of failing the call.
  if (branches && !branches->timed_out && branches->exit_code == 0)
    local = parse_branch_list(branches->stdout_bytes, detached);
  std::vector<BranchEntry> worktrees;
  auto listed = run_in(*dir, {"worktree", "list", "--porcelain"});
  if (listed && !listed->timed_out && listed->exit_code == 0) worktrees = parse_worktree_list(listed->stdout_bytes);
  Json list = Json::array();
  // merge_branches joins the local branches with the worktree entries into one list.
  for (const auto& b : merge_branches(std::move(local), std::move(worktrees))) {
    Json e = Json::object();
    e["name"] = b.name;
    e["kind"] = b.kind;
    e["worktreePath"] = json_opt(b.worktree_path);
    e["isHead"] = b.is_head;
    e["isDetached"] = b.is_detached;
    e["lossyName"] = b.lossy_name;
    list.push_back(std::move(e));
  }
  Json j = Json::object();
  j["branches"] = std::move(list);
  return j;
}

GitResult<Json> git_checkout_branch_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                             const std::string& branch, const WorkspaceEnv& env) {
  auto dir = open_repo(reg, repo, env);
  if (!dir) return dir.error();
  // A leading "-" is refused so the name cannot be read as an option; it is reported with the
  // invalid-path kind.
  if (branch.empty() || branch.front() == '-') return GitError::invalid_path(branch);
  // "--" keeps the name a branch: without it "." or a file name would check out paths and drop changes.
  auto out = run_checked(*dir, {"checkout", branch, "--"}, "git checkout failed", kStandardLimit, GitRunKind::Person);
  if (!out) return out.error();
  return Json(nullptr);
}

}  // namespace vorn::modules::git
