#include "modules/git/discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/environment.hpp"
#include "support/text.hpp"

namespace vorn::modules::git {
namespace {

using Kind = TopFolder::Kind;

// What one ".git" entry says: as TopFolder, or that it holds no repository and the walk goes on.
enum class Verdict { Found, None, AskGit, NotHere };

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string parent_of(const std::string& dir) {
  const size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : dir.substr(0, slash);
}

// At most `cap` bytes of a file; none when it cannot be read or is longer.
std::optional<std::string> read_capped(const std::string& path, size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > cap) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> real_path(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A HEAD git accepts: a link into refs/, "ref:" naming something in refs/, or an object name.
bool valid_head(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n >= 5 && std::string_view(target, 5) == "refs/";
  }
  auto text = read_capped(path, 1 << 20);
  if (!text) return false;
  std::string_view s = std::string_view(*text).substr(0, 255);
  s = s.substr(0, s.find('\0'));
  if (text::starts_with(s, "ref:")) {
    std::string_view ref = s.substr(4);
    while (!ref.empty() && (ref.front() == ' ' || (ref.front() >= '\t' && ref.front() <= '\r'))) ref.remove_prefix(1);
    if (text::starts_with(ref, "refs/")) return true;
  }
  // The shortest object name (SHA-1) is a prefix of the longer one.
  if (s.size() < 40) return false;
  for (size_t i = 0; i < 40; ++i)
    if (!is_hex(s[i])) return false;
  return true;
}

enum class GitDir { No, Yes, Odd };

// A folder that holds a repository: a valid HEAD, and objects and refs in its common folder (a
// linked worktree's "commondir", else the folder itself), which is answered in `common`.
GitDir git_directory(const std::string& dir, std::string& common) {
  if (!valid_head(join(dir, "HEAD"))) return GitDir::No;
  const std::string commondir = join(dir, "commondir");
  struct stat st;
  if (::stat(commondir.c_str(), &st) == 0) {
    // git gives up on an empty or unreadable one: not a case to guess at.
    auto text = read_capped(commondir, 1 << 20);
    if (!text) return GitDir::Odd;
    std::string c = *text;
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
    if (c.empty()) return GitDir::Odd;
    auto real = real_path(c.front() == '/' ? c : join(dir, c));
    if (!real) return GitDir::Odd;
    common = std::move(*real);
  } else {
    common = dir;
  }
  if (::access(join(common, "objects").c_str(), X_OK) != 0) return GitDir::No;
  if (::access(join(common, "refs").c_str(), X_OK) != 0) return GitDir::No;
  return GitDir::Yes;
}

// git's ownership rule: ours, or root's when root runs it, or under sudo the invoking user's.
bool owned_by_us(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  uid_t uid = ::geteuid();
  if (uid == 0) {
    if (st.st_uid == 0) return true;
    const auto sudo = env_var("SUDO_UID");
    if (!sudo || sudo->empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(sudo->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > UINT_MAX) return false;
    uid = static_cast<uid_t>(v);
  }
  return st.st_uid == uid;
}

// Whether the repository's configuration leaves the work tree where its ".git" is. Anything that
// moves it or that git might refuse (a configured work tree, bare = true, a newer format, extensions,
// includes, a line git cannot read) is left to git. A linked worktree ignores the shared bare and
// worktree settings.
bool plain_config(const std::string& common, bool linked) {
  const std::string file = join(common, "config");
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT;
  auto text = read_capped(file, 16 << 20);
  if (!text) return false;
  auto key_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  std::string_view s(*text);
  std::string section;
  bool continued = false;  // the line before ended its value with a backslash
  while (!s.empty()) {
    const size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
    line = text::trim(line);
    const bool was_continued = continued;
    size_t slashes = 0;
    while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
    continued = slashes % 2 == 1;
    if (was_continued) continue;
    if (text::starts_with(line, "[")) {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) return false;
      const std::string_view head = line.substr(1, close - 1);
      size_t n = 0;
      while (n < head.size() && (key_char(head[n]) || head[n] == '.')) ++n;
      if (n == 0) return false;
      // [name "subsection"] is another section than [name]; [name.sub] likewise.
      const std::string_view rest = head.substr(n);
      if (!rest.empty() && !(text::starts_with(rest, " \"") && rest.back() == '"')) return false;
      section = text::to_lower_ascii(head.substr(0, n));
      if (!rest.empty()) section += " sub";
      if (section == "extensions" || text::starts_with(section, "include")) return false;
      line = text::trim(line.substr(close + 1));  // a key may follow on the same line
    }
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (!std::isalpha(static_cast<unsigned char>(line[0]))) return false;
    if (section != "core") continue;
    size_t k = 0;
    while (k < line.size() && key_char(line[k])) ++k;
    const std::string key = text::to_lower_ascii(line.substr(0, k));
    std::string_view value = text::trim(line.substr(k));
    const bool has_value = text::starts_with(value, "=");
    if (has_value) value = text::trim(value.substr(1));
    value = text::trim(value.substr(0, value.find_first_of("#;")));
    if (key == "repositoryformatversion" && value != "0") return false;
    if (linked) continue;
    if (key == "worktree") return false;
    if (key == "bare") {
      const std::string v = text::to_lower_ascii(value);
      if (!has_value || (v != "false" && v != "no" && v != "off" && v != "0")) return false;
    }
  }
  return true;
}

// What a file looked like when it was read: a change of content, name or owner shows here.
struct Stamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  uid_t uid = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::string& path) {
  struct stat st;
  Stamp s;
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.uid = st.st_uid;
  s.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  s.ctime_ns = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  return s;
}

// The judgement of one ".git" entry, and the files it rests on: the top folder, the entry, the git
// folder and its HEAD, the common folder and its configuration. Git replaces these by renaming
// over them, so a folder's stamp changes with every file written in it.
struct Judgement {
  Verdict verdict = Verdict::None;
  std::vector<std::string> paths;
  std::vector<Stamp> stamps;
};

Judgement judge(const std::string& top, const std::string& entry, bool is_file) {
  Judgement j;
  std::vector<std::string> paths = {top, entry};
  auto done = [&](Verdict verdict) {
    j.verdict = verdict;
    for (const auto& p : paths) j.stamps.push_back(stamp_of(p));
    j.paths = std::move(paths);
    return std::move(j);
  };
  std::string git = entry;
  std::string common;
  if (is_file) {
    // "gitdir: <path>", the path relative to the folder that holds the file. git refuses a file
    // it cannot read as one: that ends its walk with no work tree.
    auto text = read_capped(entry, 1 << 20);
    if (!text) return done(Verdict::AskGit);
    std::string_view t(*text);
    if (!text::starts_with(t, "gitdir: ")) return done(Verdict::None);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    if (t.size() < 9) return done(Verdict::None);
    std::string target(t.substr(8));
    if (target.find('\0') != std::string::npos) return done(Verdict::AskGit);
    if (target.front() != '/') target = join(top, target);
    paths.push_back(target);
    paths.push_back(join(target, "HEAD"));
    const GitDir g = git_directory(target, common);
    if (g == GitDir::No) return done(Verdict::None);
    if (g == GitDir::Odd) return done(Verdict::AskGit);
    auto real = real_path(target);
    if (!real) return done(Verdict::AskGit);
    // The folder is its own common folder unless it names another: compared as spelt, before
    // the path is resolved, or a submodule's "../.git/modules/x" would pass for a linked worktree.
    if (common == target) common = *real;
    git = std::move(*real);
  } else {
    // A ".git" folder that is no repository is passed over.
    const GitDir g = git_directory(git, common);
    if (g == GitDir::No) return done(Verdict::NotHere);
    if (g == GitDir::Odd) return done(Verdict::AskGit);
  }
  paths.push_back(git);
  paths.push_back(join(git, "HEAD"));
  paths.push_back(join(git, "commondir"));
  paths.push_back(common);
  paths.push_back(join(common, "config"));
  if (!owned_by_us(top) || !owned_by_us(git) || (is_file && !owned_by_us(entry))) return done(Verdict::AskGit);
  if (!plain_config(common, common != git)) return done(Verdict::AskGit);
  return done(Verdict::Found);
}

// Judgements by ".git" entry, used while every stamp still holds.
class JudgementCache {
 public:
  Verdict judge_cached(const std::string& top, const std::string& entry, bool is_file) {
    {
      std::lock_guard lock(m_);
      auto it = entries_.find(entry);
      if (it != entries_.end() && still_holds(it->second)) return it->second.verdict;
    }
    Judgement j = judge(top, entry, is_file);
    const Verdict verdict = j.verdict;
    std::lock_guard lock(m_);
    if (entries_.size() >= kLimit) entries_.clear();
    entries_[entry] = std::move(j);
    return verdict;
  }

 private:
  static constexpr size_t kLimit = 256;
  static bool still_holds(const Judgement& j) {
    for (size_t i = 0; i < j.paths.size(); ++i)
      if (!(stamp_of(j.paths[i]) == j.stamps[i])) return false;
    return true;
  }
  std::mutex m_;
  std::unordered_map<std::string, Judgement> entries_;
};

JudgementCache& judgements() {
  static JudgementCache cache;
  return cache;
}

}  // namespace

TopFolder find_top_folder(const std::filesystem::path& dir, const std::filesystem::path& floor) {
  // Settings that move git's walk are git's to apply.
  if (env_set("GIT_CEILING_DIRECTORIES") || env_set("GIT_DISCOVERY_ACROSS_FILESYSTEM") ||
      env_set("GIT_TEST_ASSUME_DIFFERENT_OWNER"))
    return {Kind::AskGit, {}};
  std::string d = dir.native();
  const std::string& stop = floor.native();
  if (d.empty() || d.front() != '/') return {Kind::AskGit, {}};
  struct stat st;
  if (::stat(d.c_str(), &st) != 0) return {Kind::AskGit, {}};
  const dev_t device = st.st_dev;
  while (true) {
    const std::string entry = join(d, ".git");
    if (::stat(entry.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      switch (judgements().judge_cached(d, entry, S_ISREG(st.st_mode))) {
        case Verdict::Found: return {Kind::Found, d};
        case Verdict::None: return {Kind::None, {}};
        case Verdict::AskGit: return {Kind::AskGit, {}};
        case Verdict::NotHere: break;
      }
    }
    // A folder that is a repository itself (bare, or inside a ".git"): no work tree.
    std::string common;
    switch (git_directory(d, common)) {
      case GitDir::Yes: return {Kind::None, {}};
      case GitDir::Odd: return {Kind::AskGit, {}};
      case GitDir::No: break;
    }
    if (d == stop || d == "/") return {Kind::None, {}};
    d = parent_of(d);
    // git stays on the file system it started on.
    if (::stat(d.c_str(), &st) != 0) return {Kind::AskGit, {}};
    if (st.st_dev != device) return {Kind::None, {}};
  }
}

}  // namespace vorn::modules::git
