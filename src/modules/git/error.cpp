/*
 * Turns a GitError into the message the front end shows, and sorts a finished git run into success
 * or a kind of failure. classify_git_failure checks for a timeout first, then for exit code zero.
 * After that it scans the lowercased, trimmed stderr for credential phrases and then the host-key
 * phrase. Otherwise it falls back to a command failure that carries stderr, else stdout, else a
 * fixed text.
 */
#include "modules/git/error.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace vorn::modules::git {

// The path is converted lossily, so a file name that is not UTF-8 still gives a printable message.
std::string GitError::native(const std::filesystem::path& p) { return text::utf8_lossy(p.native()); }

std::string GitError::to_string() const {
  switch (kind_) {
    case Kind::NotAvailable: return "git is not available on PATH. Install Git and retry.";
    case Kind::TooOld: return fmt::format("git {} is too old; Vorn needs git {} or newer.", a_, b_);
    case Kind::NotADirectory: return "not a directory: " + a_;
    case Kind::OutsideWorkspace: return "path is outside the authorized workspace: " + a_;
    case Kind::InvalidPath: return "invalid path: " + a_;
    case Kind::FileTooLarge: return fmt::format("file too large to diff ({} bytes, max {}): {}", size_, max_, a_);
    case Kind::SymlinkRefused: return "refusing to follow symlink: " + a_;
    case Kind::NoUpstream:
      return "no upstream configured. Run `git push -u <remote> <branch>` in the terminal first.";
    case Kind::AuthRequired:
      return fmt::format("authentication required: {}. Configure a credential helper or SSH key.", a_);
    case Kind::HostKeyVerificationFailed:
      return "host key verification failed. Run the command once in the terminal to trust the host.";
    case Kind::TimedOut: return a_ + " timed out";
    case Kind::EmptyCommitMessage: return "commit message cannot be empty";
    // With an empty detail, as in command_failed("failed to resolve HEAD", ""), only the context
    // is shown, without a trailing ": ".
    case Kind::CommandFailed: return b_.empty() ? a_ : a_ + ": " + b_;
    case Kind::SpawnFailed: return "failed to spawn git: " + a_;
    case Kind::Io: return "io error: " + a_;
  }
  // Reached only when kind_ holds a value outside the listed enumerators.
  return a_;
}

GitResult<void> classify_git_failure(const GitOutput& out, std::string_view context) {
  // A timeout is judged before the exit code, because a killed run has no exit code to compare
  // with 0.
  if (out.timed_out) return GitError::timed_out(std::string(context));
  if (out.exit_code == 0) return {};
  const std::string err_text(text::trim(text::utf8_lossy(out.stderr_bytes)));
  const std::string lower = text::to_lower_ascii(err_text);
  // Phrases are matched on the lowercased text, but the error keeps git's own wording: for "fatal:
  // Authentication failed for x\nmore" the message is the first line with any trailing carriage
  // return removed.
  for (std::string_view phrase : {"could not read username", "could not read password", "authentication failed",
                                  "permission denied (publickey)", "invalid credentials"}) {
    if (lower.find(phrase) == std::string::npos) continue;
    std::string_view line(err_text);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return GitError::auth_required(std::string(line));
  }
  if (lower.find("host key verification failed") != std::string::npos)
    return GitError::host_key_verification_failed();
  std::string detail = err_text;
  // When stderr is empty after trimming, stdout is tried, and only then the fixed text.
  if (detail.empty()) detail = std::string(text::trim(text::utf8_lossy(out.stdout_bytes)));
  if (detail.empty()) detail = "unknown git error";
  return GitError::command_failed(std::string(context), std::move(detail));
}

}  // namespace vorn::modules::git
