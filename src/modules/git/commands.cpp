// The IPC bodies of the git commands: decode the arguments in their fixed order (the folder first,
// the workspace last), then the blocking body on this blocking-pool thread, then the answer.
#include "modules/git/git.hpp"
#include "modules/git/operations.hpp"

namespace vorn::modules::git {
namespace {

using ipc::Args;
using ipc::json;
using ipc::Reply;

// A failed result becomes an error reply carrying the error's text; a success is wrapped as JSON
// text.
Reply answer(GitResult<Json> r) {
  if (!r) return err(r.error().to_string());
  return ipc::JsonText(*r);
}
// A body that already produces serialized text is passed through as is, without being encoded
// again.
Reply answer(GitResult<ipc::JsonText> r) {
  if (!r) return err(r.error().to_string());
  return std::move(*r);
}

// The registry is looked up in the app's state on every request.
WorkspaceRegistry& registry(ipc::Request& req) { return req.app->must_state<WorkspaceRegistry>(); }

// A command of the form (folder, workspace).
template <GitResult<Json> (*Body)(WorkspaceRegistry&, const std::string&, const WorkspaceEnv&)>
Reply folder_only(ipc::Request& req, std::string_view folder_key) {
  Args a(req);
  const std::string folder = a.os_str(folder_key);
  const WorkspaceEnv env = workspace::workspace_arg(a);
  return answer(Body(registry(req), folder, env));
}

// Repository lookups take their folder as "cwd"; commands on a known repository take it as
// "repoRoot".
Reply git_resolve_repo(ipc::Request& req) { return folder_only<git_resolve_repo_blocking>(req, "cwd"); }
Reply git_panel_snapshot(ipc::Request& req) { return folder_only<git_panel_snapshot_blocking>(req, "cwd"); }
Reply git_status(ipc::Request& req) { return folder_only<git_status_blocking>(req, "repoRoot"); }
Reply git_fetch(ipc::Request& req) { return folder_only<git_fetch_blocking>(req, "repoRoot"); }
Reply git_pull_ff_only(ipc::Request& req) { return folder_only<git_pull_ff_only_blocking>(req, "repoRoot"); }
Reply git_push(ipc::Request& req) { return folder_only<git_push_blocking>(req, "repoRoot"); }

// A command of the form (repoRoot, one text argument, workspace).
template <class R, R (*Body)(WorkspaceRegistry&, const std::string&, const std::string&, const WorkspaceEnv&)>
Reply folder_text(ipc::Request& req, std::string_view key) {
  Args a(req);
  const std::string repo = a.os_str("repoRoot");
  const std::string value = a.str(key);
  const WorkspaceEnv env = workspace::workspace_arg(a);
  // The answer overload is chosen by R, so a body returning ready-made text, such as
  // git_show_commit_blocking, skips re-encoding.
  return answer(Body(registry(req), repo, value, env));
}

// A command of the form (repoRoot, paths, workspace).
template <GitResult<Json> (*Body)(WorkspaceRegistry&, const std::string&, const std::vector<std::string>&,
                                  const WorkspaceEnv&)>
Reply folder_paths(ipc::Request& req) {
  Args a(req);
  const std::string repo = a.os_str("repoRoot");
  // Paths are read with str_list, unlike the folder, which is read with os_str.
  const auto paths = a.str_list("paths");
  const WorkspaceEnv env = workspace::workspace_arg(a);
  return answer(Body(registry(req), repo, paths, env));
}

Reply git_stage(ipc::Request& req) { return folder_paths<git_stage_blocking>(req); }
Reply git_unstage(ipc::Request& req) { return folder_paths<git_unstage_blocking>(req); }

// `entries`: objects {path, untracked} (other keys ignored) or two-element arrays [path, untracked].
std::vector<DiscardEntry> discard_entries(const Args& a) {
  constexpr std::string_view key = "entries";
  // Every check below is followed by a use of the value it checked, so decoding depends on a.fail
  // not returning.
  const json& v = a.require(key);
  if (!v.is_array()) a.fail(key, ipc::invalid_type(v, "a sequence"));
  std::vector<DiscardEntry> out;
  // The reservation is capped so that a huge array does not reserve memory in one step; the vector
  // still grows past the cap when needed.
  out.reserve(std::min<size_t>(v.size(), 43690));
  for (const auto& e : v) {
    const json *path = nullptr, *untracked = nullptr;
    if (e.is_object()) {
      // In the object form a missing key fails before any type is checked, and extra keys are
      // ignored.
      auto p = e.find("path");
      auto u = e.find("untracked");
      if (p == e.end()) a.fail(key, "missing field `path`");
      if (u == e.end()) a.fail(key, "missing field `untracked`");
      path = &*p;
      untracked = &*u;
    } else if (e.is_array()) {
      // The array form must have exactly two elements: ["a.txt", true] passes, while ["a.txt"]
      // fails with "invalid length 1".
      if (e.size() != 2)
        a.fail(key, "invalid length " + std::to_string(e.size()) + ", expected struct DiscardEntry with 2 elements");
      path = &e[0];
      untracked = &e[1];
    } else {
      a.fail(key, ipc::invalid_type(e, "struct DiscardEntry"));
    }
    // Both forms share these type checks; {"path": "a", "untracked": "yes"} fails on untracked
    // with "a boolean".
    if (!path->is_string()) a.fail(key, ipc::invalid_type(*path, "a string"));
    if (!untracked->is_boolean()) a.fail(key, ipc::invalid_type(*untracked, "a boolean"));
    out.push_back({path->get<std::string>(), untracked->get<bool>()});
  }
  return out;
}

Reply git_discard(ipc::Request& req) {
  Args a(req);
  const std::string repo = a.os_str("repoRoot");
  // Entries are decoded between repoRoot and the workspace, keeping the argument order.
  const auto entries = discard_entries(a);
  const WorkspaceEnv env = workspace::workspace_arg(a);
  return answer(git_discard_blocking(registry(req), repo, entries, env));
}

Reply git_commit(ipc::Request& req) { return folder_text<GitResult<Json>, git_commit_blocking>(req, "message"); }

Reply git_diff(ipc::Request& req) {
  Args a(req);
  const std::string repo = a.os_str("repoRoot");
  // Only the path is optional; staged must be present as a boolean.
  const auto path = a.opt_str("path");
  const bool staged = a.boolean("staged");
  const WorkspaceEnv env = workspace::workspace_arg(a);
  return answer(git_diff_blocking(registry(req), repo, path, staged, env));
}

Reply git_show_commit(ipc::Request& req) {
  return folder_text<GitResult<ipc::JsonText>, git_show_commit_blocking>(req, "sha");
}

Reply git_diff_content(ipc::Request& req) {
  Args a(req);
  const std::string repo = a.os_str("repoRoot");
  const std::string path = a.str("path");
  const bool staged = a.boolean("staged");
  // originalPath is optional and handed on as an optional, unchanged.
  const auto original = a.opt_str("originalPath");
  const WorkspaceEnv env = workspace::workspace_arg(a);
  return answer(git_diff_content_blocking(registry(req), repo, path, staged, original, env));
}

Reply git_commit_file_diff(ipc::Request& req) {
  Args a(req);
  const std::string repo = a.os_str("repoRoot");
  const std::string sha = a.str("sha");
  const std::string path = a.str("path");
  const auto original = a.opt_str("originalPath");
  const WorkspaceEnv env = workspace::workspace_arg(a);
  return answer(git_commit_file_diff_blocking(registry(req), repo, sha, path, original, env));
}

Reply git_remote_url(ipc::Request& req) {
  Args a(req);
  const std::string repo = a.os_str("repoRoot");
  // An absent name means "origin".
  const std::string name = a.opt_str("name").value_or("origin");
  const WorkspaceEnv env = workspace::workspace_arg(a);
  return answer(git_remote_url_blocking(registry(req), repo, name, env));
}

Reply git_log(ipc::Request& req) {
  Args a(req);
  const std::string repo = a.os_str("repoRoot");
  // limit and beforeSha are both optional and handed on as optionals, so their defaults belong to
  // the body.
  const auto limit = a.opt_u32("limit");
  const auto before = a.opt_str("beforeSha");
  const WorkspaceEnv env = workspace::workspace_arg(a);
  return answer(git_log_blocking(registry(req), repo, limit, before, env));
}

Reply git_commit_files(ipc::Request& req) { return folder_text<GitResult<Json>, git_commit_files_blocking>(req, "sha"); }

Reply git_list_branches(ipc::Request& req) { return folder_only<git_list_branches_blocking>(req, "repoRoot"); }

Reply git_checkout_branch(ipc::Request& req) {
  return folder_text<GitResult<Json>, git_checkout_branch_blocking>(req, "branch");
}

}  // namespace

std::span<const ipc::Command> commands() {
  // Maps each IPC name to its handler; every git command runs in Blocking mode, matching the
  // blocking bodies it calls.
  static constexpr ipc::Command kCommands[] = {
      {"git_resolve_repo", ipc::Mode::Blocking, git_resolve_repo},
      {"git_panel_snapshot", ipc::Mode::Blocking, git_panel_snapshot},
      {"git_status", ipc::Mode::Blocking, git_status},
      {"git_stage", ipc::Mode::Blocking, git_stage},
      {"git_unstage", ipc::Mode::Blocking, git_unstage},
      {"git_discard", ipc::Mode::Blocking, git_discard},
      {"git_commit", ipc::Mode::Blocking, git_commit},
      {"git_fetch", ipc::Mode::Blocking, git_fetch},
      {"git_pull_ff_only", ipc::Mode::Blocking, git_pull_ff_only},
      {"git_push", ipc::Mode::Blocking, git_push},
      {"git_diff", ipc::Mode::Blocking, git_diff},
      {"git_show_commit", ipc::Mode::Blocking, git_show_commit},
      {"git_diff_content", ipc::Mode::Blocking, git_diff_content},
      {"git_commit_file_diff", ipc::Mode::Blocking, git_commit_file_diff},
      {"git_remote_url", ipc::Mode::Blocking, git_remote_url},
      {"git_log", ipc::Mode::Blocking, git_log},
      {"git_commit_files", ipc::Mode::Blocking, git_commit_files},
      {"git_list_branches", ipc::Mode::Blocking, git_list_branches},
      {"git_checkout_branch", ipc::Mode::Blocking, git_checkout_branch},
  };
  // The array is static, so the returned span stays valid after the call.
  return kCommands;
}

}  // namespace vorn::modules::git
