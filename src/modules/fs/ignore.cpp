/*
 * Builds the ignore rules a walk applies: it reads ".gitignore" and ".ignore" files, a
 * repository's "info/exclude" and the global excludes file (located through git configuration
 * files), and compiles each into an IgnoreFile. IgnoreRules nodes form a parent-linked chain, one
 * node per folder that brings new rules, all sharing one Context. for_root builds the chain from
 * the topmost relevant folder down to the root, and child extends it as the walk descends. decide
 * walks the chain from the deepest node up, so a folder's own rules win over those of folders
 * above it. A RuleSources can stamp every file looked at, so unchanged() can later tell whether a
 * kept answer still holds.
 */
#include "modules/fs/ignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/paths.hpp"
#include "support/environment.hpp"
#include "support/text.hpp"

namespace vorn::modules::fs {

namespace {

namespace stdfs = std::filesystem;

// Ignore and config files are small; a larger one is cut rather than read into memory whole.
constexpr size_t kMaxRuleFile = 16 * 1024 * 1024;

// Opens without blocking and refuses anything but a regular file. It reads 16 KiB chunks until end
// of file, a read error or the cap. The cap is checked before each read, so the result can pass
// kMaxRuleFile by less than one buffer.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  while (out.size() < kMaxRuleFile) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried. End of file or any other error ends the loop, and what was
    // read so far is still returned.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Every look at a file goes through here, so that a walk that keeps its answer knows what it read.
std::optional<std::string> read_small_file(const std::string& path, RuleSources* src) {
  if (src) src->add(path);
  return read_small_file(path);
}

// The path is recorded even when it is absent, so a file that appears later changes the recorded
// stamp.
bool exists(const std::string& path, RuleSources* src = nullptr) {
  if (src) src->add(path);
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path, RuleSources* src) {
  if (src) src->add(path);
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds "/" only when `dir` does not already end in one: join("/a", "b") gives "/a/b" and join("/",
// "b") gives "/b".
std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The path below `base`, or none when `abs` is not strictly inside it.
std::optional<std::string_view> below(std::string_view abs, std::string_view base) {
  // For the root folder, any absolute path longer than "/" is below it. Otherwise `base` must be
  // followed by "/" and at least one more character: below("/a/b", "/a") gives "b", while "/ab"
  // and "/a" itself give none.
  if (base == "/") {
    if (abs.size() < 2 || abs[0] != '/') return std::nullopt;
    return abs.substr(1);
  }
  if (abs.size() <= base.size() + 1 || abs.compare(0, base.size(), base) != 0 || abs[base.size()] != '/')
    return std::nullopt;
  return abs.substr(base.size() + 1);
}

// parent_of("/a/b") gives "/a"; both "/a" and a text with no "/" give "/".
std::string_view parent_of(std::string_view abs) {
  const size_t slash = abs.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return abs.substr(0, slash);
}

// A leading "~/" names the home folder, as git reads paths in its configuration.
std::string expand_home(std::string v) {
  // Only "~" and "~/…" are expanded; "~user/x" and any value seen when no home folder is known
  // come back unchanged.
  if (v == "~" || text::starts_with(v, "~/")) {
    if (auto home = platform::home_dir()) return home->string() + v.substr(1);
  }
  return v;
}

// core.excludesFile from one git configuration file, when it sets it (the last setting wins).
void scan_git_config(const std::string& file, std::optional<std::string>& value, RuleSources* src) {
  // An unreadable file leaves `value` as it was. Because each setting overwrites the last, the
  // order in which callers scan files decides which one wins.
  auto text = read_small_file(file, src);
  if (!text) return;
  std::string_view s(*text);
  std::string section;
  size_t i = 0;
  auto at_end = [&] { return i >= s.size(); };
  auto skip_blanks = [&] {
    while (!at_end() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  };
  auto skip_line = [&] {
    while (!at_end() && s[i] != '\n') ++i;
    if (!at_end()) ++i;
  };
  while (!at_end()) {
    skip_blanks();
    if (at_end()) break;
    const char c = s[i];
    if (c == '\n') {
      ++i;
      continue;
    }
    if (c == '#' || c == ';') {
      skip_line();
      continue;
    }
    // A "[" with no closing "]" ends the scan, but the values found so far are kept.
    if (c == '[') {
      const size_t close = s.find(']', i);
      if (close == std::string_view::npos) return;
      std::string_view head = s.substr(i + 1, close - i - 1);
      // A subsection ([remote "origin"]) makes the section another one than plain [core].
      const bool sub = head.find_first_of(" \t\"") != std::string_view::npos;
      section = sub ? std::string() : text::to_lower_ascii(head);
      i = close + 1;
      continue;
    }
    // A key is a run of letters, digits and "-". A line whose key is empty, such as one starting
    // with "=", is skipped whole.
    size_t k = i;
    while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '-')) ++k;
    const std::string key = text::to_lower_ascii(s.substr(i, k - i));
    i = k;
    if (key.empty()) {
      skip_line();
      continue;
    }
    skip_blanks();
    std::string v;
    // Without "=" the value stays empty, so a bare "excludesFile" line sets an empty value, and
    // global_excludes_file then answers no file.
    if (!at_end() && s[i] == '=') {
      ++i;
      skip_blanks();
      bool quoted = false;
      size_t keep = 0;  // length of v up to its last character that is not a trailing blank
      while (!at_end()) {
        const char ch = s[i];
        // A newline inside quotes becomes part of the value.
        if (ch == '\n' && !quoted) break;
        // "\n", "\t" and "\b" become control characters; any other escaped character, such as "\\"
        // or "\"", stands for itself. An escaped character is never trimmed as a trailing blank.
        if (ch == '\\' && i + 1 < s.size()) {
          const char e = s[i + 1];
          i += 2;
          if (e == '\n') continue;  // continuation line
          v += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
          keep = v.size();
          continue;
        }
        ++i;
        // The quote marks themselves are dropped. Setting `keep` here keeps the blanks just before
        // the quote.
        if (ch == '"') {
          quoted = !quoted;
          keep = v.size();
          continue;
        }
        // An unquoted "#" or ";" starts a comment, so `excludesFile = ~/x  # note` yields "~/x"
        // once the trailing blanks are cut below.
        if (!quoted && (ch == '#' || ch == ';')) {
          while (!at_end() && s[i] != '\n') ++i;
          break;
        }
        v += ch;
        if (quoted || (ch != ' ' && ch != '\t' && ch != '\r')) keep = v.size();
      }
      v.resize(keep);
    }
    skip_line();
    if (section == "core" && key == "excludesfile") value = v;
  }
}

// Unset or empty is false, as are "0", "false", "no" and "off" in any case; any other text, such
// as "1" or "yes", is true.
bool env_truthy(const char* name) {
  const auto v = env_var(name);
  if (!v || v->empty()) return false;
  const std::string s = text::to_lower_ascii(*v);
  return s != "0" && s != "false" && s != "no" && s != "off";
}

// The git folder of a repository whose top folder holds ".git" (a folder, or a file naming it), and
// the common folder that linked worktrees share.
std::optional<std::string> common_git_dir(const std::string& top, RuleSources* src) {
  // A ".git" file must read "gitdir: <path>"; a relative path is taken from the top folder.
  // Whether the named folder exists is not checked.
  std::string git = join(top, ".git");
  if (!is_dir(git, src)) {
    auto text = read_small_file(git, src);
    if (!text) return std::nullopt;
    std::string_view t = text::trim(*text);
    if (!text::starts_with(t, "gitdir:")) return std::nullopt;
    std::string target(text::trim(t.substr(7)));
    git = target.empty() || target[0] == '/' ? target : join(top, target);
  }
  // A "commondir" file in the git folder names the shared folder, relative to the git folder
  // unless it is absolute; without that file the git folder itself is the answer.
  if (auto common = read_small_file(join(git, "commondir"), src)) {
    std::string c(text::trim(*common));
    if (!c.empty()) return c[0] == '/' ? c : join(git, c);
  }
  return git;
}

}  // namespace

// A path that cannot be stat'ed gives a stamp holding only the path, with `present` false. Times
// are in nanoseconds: 2 s and 5 ns give 2000000005.
FileStamp FileStamp::of(std::string path) {
  FileStamp s;
  s.path = std::move(path);
  struct stat st;
  if (::stat(s.path.c_str(), &st) != 0) return s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

// A path already recorded is ignored. The check is a linear scan under the lock.
void RuleSources::add(std::string path) {
  std::lock_guard lock(m_);
  // The first stamp stands: it was taken before the first read.
  if (std::any_of(stamps_.begin(), stamps_.end(), [&](const FileStamp& s) { return s.path == path; })) return;
  stamps_.push_back(FileStamp::of(std::move(path)));
}

// Takes a fresh stamp of every recorded path and compares it with the stored one, so a file that
// appeared, vanished or changed makes this false.
bool RuleSources::unchanged() const {
  std::lock_guard lock(m_);
  return std::all_of(stamps_.begin(), stamps_.end(), [](const FileStamp& s) { return FileStamp::of(s.path) == s; });
}

// Scans the system file unless GIT_CONFIG_NOSYSTEM is truthy, with GIT_CONFIG_SYSTEM able to
// replace its path. It then scans the global files and finally the repository's own config. A
// later file's setting overrides an earlier one.
std::optional<stdfs::path> global_excludes_file(const std::optional<stdfs::path>& git_dir, RuleSources* src) {
  std::optional<std::string> value;
  if (!env_truthy("GIT_CONFIG_NOSYSTEM")) {
    const auto sys = env_var("GIT_CONFIG_SYSTEM");
    scan_git_config(sys && !sys->empty() ? *sys : "/etc/gitconfig", value, src);
  }
  // GIT_CONFIG_GLOBAL set but empty means no global configuration file is read at all.
  if (const auto g = env_var("GIT_CONFIG_GLOBAL")) {
    if (!g->empty()) scan_git_config(expand_home(*g), value, src);
  } else {
    scan_git_config((platform::xdg_config_home() / "git" / "config").string(), value, src);
    if (auto home = platform::home_dir()) scan_git_config((*home / ".gitconfig").string(), value, src);
  }
  if (git_dir) scan_git_config((*git_dir / "config").string(), value, src);
  // An explicitly empty setting turns the global file off; no setting at all falls back to
  // "git/ignore" under the XDG configuration folder.
  if (value) {
    if (value->empty()) return std::nullopt;
    return stdfs::path(expand_home(*value));
  }
  return platform::xdg_config_home() / "git" / "ignore";
}

IgnoreFile IgnoreFile::parse(std::string_view text, bool case_insensitive) {
  IgnoreFile f;
  // A UTF-8 byte-order mark at the start is dropped before the lines are split on "\n".
  if (text::starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  GlobOptions opts = GlobOptions::gitignore();
  opts.case_insensitive = case_insensitive;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line[0] == '#') continue;
    // Trailing spaces go unless a backslash keeps them; the glob then reads "\ " as a space.
    while (!line.empty() && line.back() == ' ') {
      size_t slashes = 0;
      while (slashes + 1 < line.size() && line[line.size() - 2 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1) break;
      line.remove_suffix(1);
    }
    bool negated = false;
    // Only a leading "!" negates; "\!" reaches the glob, which reads it as a literal "!".
    if (!line.empty() && line[0] == '!') {
      negated = true;
      line.remove_prefix(1);
    }
    // A line that was only "!" or only spaces adds no rule.
    if (line.empty()) continue;
    auto g = Glob::compile(line, opts);
    // A pattern that fails to compile is skipped silently. `negated_` grows only alongside `set_`,
    // keeping their indexes aligned.
    if (!g) continue;
    f.set_.add(std::move(*g));
    f.negated_.push_back(negated);
  }
  return f;
}

// An unreadable file gives an empty IgnoreFile. Nothing is recorded here; load_shared records the
// path.
IgnoreFile IgnoreFile::load(const stdfs::path& file, bool case_insensitive) {
  auto text = read_small_file(file.string());
  if (!text) return {};
  return parse(*text, case_insensitive);
}

// The highest-numbered matching rule decides, skipping directory-only rules when `rel` is a file;
// a negated winner allows the path.
IgnoreMatch IgnoreFile::matched(std::string_view rel, bool is_dir) const {
  if (set_.empty() || rel.empty()) return IgnoreMatch::None;
  auto i = set_.last_match(rel, [&](size_t k) { return is_dir || !set_[k].dir_only(); });
  if (!i) return IgnoreMatch::None;
  return negated_[*i] ? IgnoreMatch::Allow : IgnoreMatch::Ignore;
}

struct IgnoreRules::Repo {
  std::string top;
  std::shared_ptr<const IgnoreFile> exclude, global;
};

struct IgnoreRules::Context {
  IgnoreConfig config;
  std::string root;  // absolute, lexically normal, no trailing "/" (except the root folder itself)
  std::shared_ptr<RuleSources> sources;  // null: nothing recorded
};

namespace {

// The path is recorded before reading. A file that yields no rules, or cannot be read, gives null,
// so a node never holds an empty file.
std::shared_ptr<const IgnoreFile> load_shared(const std::string& file, bool ci, RuleSources* src = nullptr) {
  if (src) src->add(file);
  auto f = std::make_shared<IgnoreFile>(IgnoreFile::load(file, ci));
  if (f->empty()) return nullptr;
  return f;
}

// A repository's git folder is never walked, so what is read from it is always recorded.
std::shared_ptr<const IgnoreRules::Repo> open_repo(const IgnoreConfig& c, std::string top, RuleSources* src) {
  // Without a git folder, such as a ".jj"-only top folder, the exclude file is skipped, and the
  // global file is looked up without a repository config.
  auto repo = std::make_shared<IgnoreRules::Repo>();
  const auto git_dir = common_git_dir(top, src);
  if (c.git_exclude && git_dir) repo->exclude = load_shared(join(*git_dir, "info/exclude"), c.case_insensitive, src);
  if (c.git_global) {
    std::optional<stdfs::path> dir;
    if (git_dir) dir = stdfs::path(*git_dir);
    if (auto file = global_excludes_file(dir, src)) repo->global = load_shared(file->string(), c.case_insensitive, src);
  }
  repo->top = std::move(top);
  return repo;
}

bool git_rules_wanted(const IgnoreConfig& c) { return c.git_ignore || c.git_exclude || c.git_global; }

}  // namespace

std::shared_ptr<IgnoreRules> IgnoreRules::level(std::shared_ptr<const IgnoreRules> parent, std::string abs,
                                                const FolderMarks& marks, bool record) {
  // `marks` tells which entries the caller saw in the folder. Repository files are always recorded
  // through `all`; the folder's own ignore files are recorded only when `record` is set.
  const Context& ctx = *parent->ctx_;
  const IgnoreConfig& c = ctx.config;
  RuleSources* const all = ctx.sources.get();
  RuleSources* const src = record ? all : nullptr;
  std::shared_ptr<const Repo> repo = parent->repo_;
  if (git_rules_wanted(c) &&
      ((marks.git && exists(join(abs, ".git"), src)) || (marks.jj && exists(join(abs, ".jj"), src))))
    repo = open_repo(c, abs, all);
  std::shared_ptr<const IgnoreFile> git, dot;
  if (marks.gitignore && c.git_ignore && (repo || !c.require_git))
    git = load_shared(join(abs, ".gitignore"), c.case_insensitive, src);
  if (marks.ignore && c.dot_ignore) dot = load_shared(join(abs, ".ignore"), c.case_insensitive, src);
  // A folder that adds nothing returns null, and the caller keeps using its parent node.
  if (!git && !dot && repo == parent->repo_) return nullptr;
  std::shared_ptr<IgnoreRules> r(new IgnoreRules());
  r->ctx_ = parent->ctx_;
  r->parent_ = std::move(parent);
  r->abs_ = std::move(abs);
  r->repo_ = std::move(repo);
  r->git_ = std::move(git);
  r->dot_ = std::move(dot);
  return r;
}

std::shared_ptr<const IgnoreRules> IgnoreRules::for_root(const IgnoreConfig& config, const stdfs::path& root,
                                                         std::shared_ptr<RuleSources> sources) {
  std::error_code ec;
  // If absolute() fails, the root is used as given; trailing slashes are then cut, so "/a/b/"
  // becomes "/a/b" while "/" stays.
  std::string abs = stdfs::absolute(root, ec).lexically_normal().string();
  if (abs.empty()) abs = root.string();
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();

  auto ctx = std::make_shared<Context>();
  ctx->config = config;
  ctx->root = abs;
  ctx->sources = sources;
  RuleSources* const src = sources.get();

  // The folders whose files count, from the topmost down to the root itself.
  std::vector<std::string> levels{abs};
  // Lists the root and every folder above it: "/h/p" gives "/h/p", "/h" and "/".
  if (config.parents) {
    bool need_all_parents = config.dot_ignore || (config.git_ignore && !config.require_git);
    for (std::string_view p = abs; p != "/";) {
      p = parent_of(p);
      levels.emplace_back(p);
    }
    // When only git rules matter, the list stops at the nearest folder holding ".git" or ".jj";
    // with no such folder, or no git rules wanted, only the root remains.
    if (!need_all_parents) {
      // Only the repository's own folders: from its top folder down.
      size_t top = 0;
      bool found = false;
      for (size_t k = 0; k < levels.size() && git_rules_wanted(config); ++k)
        if (exists(join(levels[k], ".git"), src) || exists(join(levels[k], ".jj"), src)) {
          top = k;
          found = true;
          break;
        }
      levels.resize(found ? top + 1 : 1);
    }
  } else if (git_rules_wanted(config)) {
    // Without parents' files the repository is still found, for its exclude and global rules.
    for (std::string_view p = abs;; p = parent_of(p)) {
      if (exists(join(std::string(p), ".git"), src) || exists(join(std::string(p), ".jj"), src)) {
        if (p != abs) levels.emplace_back(p);
        break;
      }
      if (p == "/") break;
    }
  }

  // A rule-less node at "/" ends every chain.
  std::shared_ptr<IgnoreRules> base(new IgnoreRules());
  base->ctx_ = ctx;
  base->abs_ = "/";
  std::shared_ptr<const IgnoreRules> cur = base;
  std::vector<std::shared_ptr<const IgnoreRules>> chain;  // the rules at each level, topmost first
  // Runs from the topmost folder down. chain[k] holds the rules in force at levels[levels.size() -
  // 1 - k].
  for (size_t k = levels.size(); k-- > 0;) {
    std::shared_ptr<const IgnoreRules> next;
    if (!config.parents && k > 0) {
      // The repository's top folder only lends its exclude and global rules.
      auto r = std::shared_ptr<IgnoreRules>(new IgnoreRules());
      r->ctx_ = ctx;
      r->parent_ = cur;
      r->abs_ = levels[k];
      r->repo_ = open_repo(config, levels[k], src);
      next = r;
    } else {
      next = level(cur, levels[k], FolderMarks{}, true);
    }
    // A null result keeps the previous node, so chain still gains one entry per level.
    if (next) cur = next;
    chain.push_back(cur);
  }

  // The root's own node carries the root-excluded flag, so it is always a node of its own.
  auto root_node = std::shared_ptr<IgnoreRules>(new IgnoreRules(*cur));
  for (size_t k = 0; k + 1 < chain.size(); ++k) {
    // The folder one level down, judged by the rules above it, as git does before it descends.
    const std::string& below_dir = levels[levels.size() - 2 - k];
    // With levels "/r/a" and "/r", chain[0] holds the rules at "/r" and judges "/r/a". Any ignored
    // step down marks the whole root as excluded.
    if (chain[k]->decide(below_dir, true) == IgnoreMatch::Ignore) {
      root_node->root_excluded_ = true;
      break;
    }
  }
  return root_node;
}

std::shared_ptr<const IgnoreRules> IgnoreRules::child(std::string_view rel, const FolderMarks& marks) const {
  // Builds the absolute path from the root and `rel`. When the folder adds no rules, the same node
  // is handed back; otherwise the new node inherits the root-excluded flag.
  std::string abs = ctx_->root == "/" ? "/" + std::string(rel) : ctx_->root + "/" + std::string(rel);
  auto self = shared_from_this();
  auto r = level(self, std::move(abs), marks, false);
  if (!r) return self;
  r->root_excluded_ = root_excluded_;
  return r;
}

IgnoreMatch IgnoreRules::matched(std::string_view rel, bool is_dir) const {
  if (rel.empty()) return IgnoreMatch::None;
  // The per-thread buffer saves an allocation per call; decide only reads the view while this call
  // runs.
  thread_local std::string abs;
  abs.assign(ctx_->root);
  if (abs != "/") abs += '/';
  abs.append(rel);
  return decide(abs, is_dir);
}

// ".ignore" files apply from every node up the chain. ".gitignore" files apply only from nodes of
// the same repository, so an outer repository's files stop at a nested one. Exclude and global
// rules match relative to the repository's top folder, and a path outside it matches none.
IgnoreMatch IgnoreRules::decide(std::string_view abs, bool is_dir) const {
  const IgnoreConfig& c = ctx_->config;
  // Precedence: ".ignore" files, then ".gitignore" files, each the deepest first; then the
  // repository's exclude file, then the global one.
  if (c.dot_ignore)
    for (const IgnoreRules* n = this; n; n = n->parent_.get())
      if (n->dot_)
        if (auto rel = below(abs, n->abs_)) {
          if (auto m = n->dot_->matched(*rel, is_dir); m != IgnoreMatch::None) return m;
        }
  // With require_git set and no repository, only ".ignore" rules count.
  const bool git_on = repo_ || !c.require_git;
  if (!git_on) return IgnoreMatch::None;
  for (const IgnoreRules* n = this; n && n->repo_ == repo_; n = n->parent_.get())
    if (n->git_)
      if (auto rel = below(abs, n->abs_)) {
        if (auto m = n->git_->matched(*rel, is_dir); m != IgnoreMatch::None) return m;
      }
  if (!repo_) return IgnoreMatch::None;
  auto rel = below(abs, repo_->top);
  if (!rel) return IgnoreMatch::None;
  if (repo_->exclude)
    if (auto m = repo_->exclude->matched(*rel, is_dir); m != IgnoreMatch::None) return m;
  if (repo_->global)
    if (auto m = repo_->global->matched(*rel, is_dir); m != IgnoreMatch::None) return m;
  return IgnoreMatch::None;
}

std::optional<stdfs::path> IgnoreRules::repository() const {
  if (!repo_) return std::nullopt;
  return stdfs::path(repo_->top);
}

}  // namespace vorn::modules::fs
