/*
 * Declares the git commands and the helpers they share. Each command takes the workspace registry,
 * a folder string and a WorkspaceEnv, and answers with a GitResult. authorize_repo_root turns a
 * root string into a ResolvedDir. That ResolvedDir is what target_of and the two short-query
 * helpers take. The path helpers all take the canonical root first and the front end's path
 * second. Most commands answer with a Json value, while the four diff and content commands answer
 * with ready ipc::JsonText.
 */
#pragma once
// The blocking bodies of the git commands and the frame they share: the repository folder resolved
// and authorised against the workspace, the short queries, and the checking of repository paths.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modules/git/error.hpp"
#include "modules/git/parser.hpp"
#include "modules/git/process.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "support/ipc.hpp"

namespace vorn::modules::git {

using workspace::ResolvedDir;
using workspace::WorkspaceEnv;
using workspace::WorkspaceRegistry;
using Json = ipc::ordered_json;

// Takes a folder that is already resolved and no registry or environment, so it has nothing to
// authorise against and only converts the ResolvedDir into a GitTarget.
GitTarget target_of(const ResolvedDir& dir);
// The registry comes by non-const reference and the environment by const reference, so only the
// registry can change while a root is resolved.
GitResult<ResolvedDir> authorize_repo_root(WorkspaceRegistry& registry, std::string_view repo_root,
                                           const WorkspaceEnv& env);
// One short query: the first line of its output, none on a non-zero exit.
GitResult<std::optional<std::string>> git_command_output(const ResolvedDir& dir, std::vector<std::string> args);
// One query answered by lines; none on a non-zero exit.
GitResult<std::vector<std::string>> git_command_lines(const ResolvedDir& dir, std::vector<std::string> args);

// A repository path as the front end names it, checked and resolved against the canonical root.
GitResult<std::filesystem::path> resolve_repo_path(const std::filesystem::path& root, std::string_view p);
// Returns a bare string, not a GitResult, so it has no failure to report, unlike the checked
// helpers beside it.
std::string repo_relative_text(const std::filesystem::path& root, const std::filesystem::path& resolved);
GitResult<std::string> repo_path_arg(const std::filesystem::path& root, std::string_view p);
// One GitResult wraps the whole vector, so this cannot report a failure for each path: the list
// succeeds or fails as one.
GitResult<std::vector<std::string>> repo_path_args(const std::filesystem::path& root,
                                                   const std::vector<std::string>& paths);

// Working-tree file for the side-by-side view: regular files only, links refused, bounded in size.
inline constexpr uint64_t kMaxDiffFile = 2 * 1024 * 1024;
// The size bound works out as 2 * 1024 * 1024, that is 2,097,152 bytes.
GitResult<FileVersion> read_worktree_file(const std::filesystem::path& path);

// One path for git_discard_blocking, which takes a list of these; each path carries its own
// untracked flag.
struct DiscardEntry {
  std::string path;
  bool untracked = false;
};

// These two start from a cwd string; the commands after them take a repo string instead.
GitResult<Json> git_resolve_repo_blocking(WorkspaceRegistry& reg, const std::string& cwd, const WorkspaceEnv& env);
GitResult<Json> git_panel_snapshot_blocking(WorkspaceRegistry& reg, const std::string& cwd, const WorkspaceEnv& env);
GitResult<Json> git_status_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env);
GitResult<Json> git_stage_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                   const std::vector<std::string>& paths, const WorkspaceEnv& env);
GitResult<Json> git_unstage_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                     const std::vector<std::string>& paths, const WorkspaceEnv& env);
GitResult<Json> git_discard_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                     const std::vector<DiscardEntry>& entries, const WorkspaceEnv& env);
GitResult<Json> git_commit_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& message,
                                    const WorkspaceEnv& env);
GitResult<Json> git_fetch_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env);
GitResult<Json> git_pull_ff_only_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env);
GitResult<Json> git_push_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env);

// This command and the next three answer with ipc::JsonText rather than a Json value.
GitResult<ipc::JsonText> git_diff_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                  const std::optional<std::string>& path, bool staged, const WorkspaceEnv& env);
GitResult<ipc::JsonText> git_show_commit_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& sha,
                                         const WorkspaceEnv& env);
GitResult<ipc::JsonText> git_diff_content_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& path,
                                          bool staged, const std::optional<std::string>& original_path,
                                          const WorkspaceEnv& env);
GitResult<ipc::JsonText> git_commit_file_diff_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& sha,
                                              const std::string& path, const std::optional<std::string>& original_path,
                                              const WorkspaceEnv& env);
GitResult<Json> git_remote_url_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& name,
                                        const WorkspaceEnv& env);
GitResult<Json> git_log_blocking(WorkspaceRegistry& reg, const std::string& repo, std::optional<uint32_t> limit,
                                 const std::optional<std::string>& before_sha, const WorkspaceEnv& env);
GitResult<Json> git_commit_files_blocking(WorkspaceRegistry& reg, const std::string& repo, const std::string& sha,
                                          const WorkspaceEnv& env);
GitResult<Json> git_list_branches_blocking(WorkspaceRegistry& reg, const std::string& repo, const WorkspaceEnv& env);
GitResult<Json> git_checkout_branch_blocking(WorkspaceRegistry& reg, const std::string& repo,
                                             const std::string& branch, const WorkspaceEnv& env);

}  // namespace vorn::modules::git
