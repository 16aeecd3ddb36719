#pragma once
// Parsers of git's machine-readable output: status, short queries, history, the files of a commit,
// branches and worktrees, and the decoding of one file version. None of them fails: what does not
// parse is skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::modules::git {

// ---- status (porcelain v2, NUL-separated)

struct ChangedFile {
  std::string path;
  std::optional<std::string> original_path;
  char index_status = ' ';
  char worktree_status = ' ';
  bool staged = false;
  bool unstaged = false;
  bool untracked = false;
  std::string_view status_label;
  // The path or original path held bytes that are not UTF-8 and shows U+FFFD in their place: no
  // command can name this file.
  bool lossy_path = false;
  bool operator==(const ChangedFile&) const = default;
};

struct StatusData {
  std::string branch = "HEAD";
  std::optional<std::string> upstream;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  bool detached = false;
  std::vector<ChangedFile> files;
};

ChangedFile make_changed_file(char x, char y, std::string path, std::optional<std::string> original_path);
// The text after the n-th space, or none when there are fewer spaces.
std::optional<std::string_view> porcelain_field_rest(std::string_view rest, size_t n);
// The status field's two letters, "." read as a space.
std::pair<char, char> porcelain_status_letters(std::string_view field);
// Records are decoded one by one; bytes that are not UTF-8 become U+FFFD.
StatusData parse_porcelain_status(std::string_view out);

// ---- short queries

// The first line, trimmed; none when empty. Output that is not valid UTF-8 reads as empty.
std::optional<std::string> first_output_line(std::string_view out);
// Every line without its line end; no line after a final line feed.
std::vector<std::string> output_lines(std::string_view out);
// The standard error of a reset on a branch that has no commit yet.
bool is_unborn_head_error(std::string_view err);

struct Upstream {
  std::optional<std::string> remote;
  std::string branch;
};
Upstream split_upstream(std::string_view upstream);

// 1 to 64 ASCII hexadecimal digits.
bool is_valid_commit_sha(std::string_view s);
// 1 to 64 of ASCII letters, digits, "-", "." and "_".
bool is_valid_remote_name(std::string_view s);

// ---- history

struct CommitSummary {
  std::string sha;
  std::string short_sha;
  std::string author;
  std::string author_email;
  int64_t timestamp_secs = 0;
  std::vector<std::string> parents;
  std::string subject;
  uint32_t files_changed = 0;
  uint32_t insertions = 0;
  uint32_t deletions = 0;
};

struct Shortstat {
  uint32_t files = 0, insertions = 0, deletions = 0;
  bool operator==(const Shortstat&) const = default;
};
Shortstat parse_shortstat(std::string_view line);
// Takes valid UTF-8 text (the caller judges validity).
std::vector<CommitSummary> parse_log_output(std::string_view text);

// ---- files of a commit

struct CommitFile {
  std::string path;
  std::optional<std::string> original_path;
  std::string status;  // the first character of git's status field
  std::string status_label;
  uint32_t added = 0;
  uint32_t removed = 0;
  bool is_binary = false;
  bool operator==(const CommitFile&) const = default;
};
std::string commit_status_label(std::string_view letter);
// The NUL-separated name-status records of diff-tree.
std::vector<CommitFile> parse_name_status(std::string_view out);
// Fills counts from the NUL-separated numstat records, pairing them by the new path.
void apply_numstat(std::vector<CommitFile>& files, std::string_view out);
// Both outputs of one commit; either output that is not valid UTF-8 reads as empty.
std::vector<CommitFile> parse_commit_files(std::string_view name_status_out, std::string_view numstat_out);

// ---- branches and worktrees

struct BranchEntry {
  std::string name;
  std::string kind;  // "local" or "worktree"
  std::optional<std::string> worktree_path;
  bool is_head = false;
  bool is_detached = false;
  bool operator==(const BranchEntry&) const = default;
};
// Lines of `branch --format=%(refname:short)%00%(HEAD)`.
std::vector<BranchEntry> parse_branch_list(std::string_view out, bool head_detached);
// Lines of `worktree list --porcelain`.
std::vector<BranchEntry> parse_worktree_list(const std::vector<std::string>& lines);
// Local entries then worktree entries, merged by name and sorted (local first, then by bytes).
std::vector<BranchEntry> merge_branches(std::vector<BranchEntry> local, std::vector<BranchEntry> worktrees);

// ---- file versions

inline constexpr size_t kBinaryProbe = 8192;
struct FileVersion {
  enum class Kind { Text, Binary, Absent } kind = Kind::Absent;
  std::string text;
  static FileVersion absent() { return {}; }
};
// Binary when a NUL occurs in the first 8192 bytes; else the text with invalid UTF-8 replaced.
FileVersion decode_file_version(std::string_view bytes);

}  // namespace vorn::modules::git
