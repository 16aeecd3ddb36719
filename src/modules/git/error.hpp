#pragma once
// The one error type of the git commands, the record of one git run, and the judgement of a run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorn::modules::git {

// One finished git run: both streams up to their caps, the exit code unless it was killed at its limit.
struct GitOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> exit_code;
  bool timed_out = false;
  bool stdout_truncated = false;
};

class GitError {
 public:
  enum class Kind {
    NotAvailable,
    TooOld,
    NotADirectory,
    OutsideWorkspace,
    InvalidPath,
    FileTooLarge,
    SymlinkRefused,
    NoUpstream,
    AuthRequired,
    HostKeyVerificationFailed,
    TimedOut,
    EmptyCommitMessage,
    CommandFailed,
    SpawnFailed,
    Io,
  };

  static GitError not_available() { return {Kind::NotAvailable}; }
  static GitError too_old(std::string found, std::string required) {
    return {Kind::TooOld, std::move(found), std::move(required)};
  }
  static GitError not_a_directory(std::string requested) { return {Kind::NotADirectory, std::move(requested)}; }
  static GitError outside_workspace(const std::filesystem::path& p) { return {Kind::OutsideWorkspace, native(p)}; }
  static GitError invalid_path(std::string text) { return {Kind::InvalidPath, std::move(text)}; }
  static GitError file_too_large(const std::filesystem::path& p, uint64_t size, uint64_t max) {
    GitError e{Kind::FileTooLarge, native(p)};
    e.size_ = size;
    e.max_ = max;
    return e;
  }
  static GitError symlink_refused(const std::filesystem::path& p) { return {Kind::SymlinkRefused, native(p)}; }
  static GitError no_upstream() { return {Kind::NoUpstream}; }
  static GitError auth_required(std::string line) { return {Kind::AuthRequired, std::move(line)}; }
  static GitError host_key_verification_failed() { return {Kind::HostKeyVerificationFailed}; }
  static GitError timed_out(std::string context) { return {Kind::TimedOut, std::move(context)}; }
  static GitError empty_commit_message() { return {Kind::EmptyCommitMessage}; }
  static GitError command_failed(std::string context, std::string detail) {
    return {Kind::CommandFailed, std::move(context), std::move(detail)};
  }
  static GitError spawn_failed(std::string text) { return {Kind::SpawnFailed, std::move(text)}; }
  // The text of an operating-system error, as the errors helper prints it.
  static GitError io(std::string text) { return {Kind::Io, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The text the front end shows.
  std::string to_string() const;

 private:
  GitError(Kind k, std::string a = {}, std::string b = {}) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}
  static std::string native(const std::filesystem::path& p);
  Kind kind_;
  std::string a_, b_;
  uint64_t size_ = 0, max_ = 0;
};

// A value or a GitError.
template <class T>
class GitResult {
 public:
  GitResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  GitResult(GitError e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const GitError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, GitError> v_;
};

template <>
class GitResult<void> {
 public:
  GitResult() = default;
  GitResult(GitError e) : e_(std::move(e)) {}
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const GitError& error() const { return *e_; }

 private:
  std::optional<GitError> e_;
};

// Success for a run that exited 0; otherwise the kind of failure, worded with the caller's fixed context.
GitResult<void> classify_git_failure(const GitOutput& out, std::string_view context);

}  // namespace vorn::modules::git
