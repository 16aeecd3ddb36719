#include "modules/fs/grep.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "modules/fs/linesearch.hpp"
#include "modules/fs/search.hpp"
#include "modules/fs/walk.hpp"
#include "modules/workspace/env.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vorn::modules::fs {

namespace {

using ipc::ordered_json;

constexpr size_t kMaxThreads = 12;

size_t walker_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min<size_t>(n, kMaxThreads);
}

// The record every walker thread of one search shares.
struct Shared {
  explicit Shared(const GrepRequest& r) : req(r) {}
  const GrepRequest& req;
  std::mutex m;
  std::vector<GrepHit> hits;              // guarded by m
  uint64_t over_limit = 0;                // files skipped at a match limit, guarded by m
  std::string first_over_limit;           // the first of them and PCRE2's text, guarded by m
  std::atomic<uint64_t> scanned{0};
  std::atomic<bool> stop{false};          // a further hit arrived after max_results: "truncated"
};

// Opens a found file for reading if it is a regular file within the size limit. Answers -1 and
// `count` when the file is not to be searched, and whether it still counts as scanned.
// The walker's open folder lets the name be opened without walking the whole path again.
int open_searchable(const WalkEntry& e, const std::string& abs, bool& count) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  const int fd = e.dir_fd >= 0 ? ::openat(e.dir_fd, e.name.data(), kFlags) : ::open(abs.c_str(), kFlags);
  struct stat st;
  if (fd < 0) {
    // Unopenable files count as scanned unless their metadata says they are too large.
    count = !(::stat(abs.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxSearchedFileBytes);
    return -1;
  }
  if (::fstat(fd, &st) == 0) {
    // A FIFO or device put in place of the file after the walk saw it would never end a read.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxSearchedFileBytes) {
      ::close(fd);
      count = false;
      return -1;
    }
  }
  count = true;
  return fd;
}

class FileVisitor {
 public:
  explicit FileVisitor(Shared& s)
      : s_(s), searcher_(*s.req.matcher), display_(s.req.mapped_root, s.req.root_text, s.req.wsl) {}

  Visit operator()(const WalkEntry& e) {
    if (s_.stop.load(std::memory_order_relaxed)) return Visit::Quit;
    if (s_.req.outdated && s_.req.outdated()) return Visit::Quit;
    // Regular files only: a FIFO, socket or device is never opened.
    if (e.kind != EntryKind::File) return Visit::Continue;
    std::string rel = text::utf8_lossy(e.rel);
    if (s_.req.globs && !s_.req.globs->is_match(rel)) return Visit::Continue;
    abs_.assign(e.abs);
    bool count = false;
    const int fd = open_searchable(e, abs_, count);
    if (count) s_.scanned.fetch_add(1, std::memory_order_relaxed);
    if (fd < 0) return Visit::Continue;
    const std::string path = display_(e.abs, e.rel);
    auto end = searcher_.search_fd(fd, [&](uint64_t line, std::string_view text) {
      return line_sink(path, rel, line, text);
    });
    ::close(fd);
    if (!end) {
      // A line too costly for the pattern ends this file only; its earlier hits stay.
      std::lock_guard lock(s_.m);
      if (s_.over_limit++ == 0) s_.first_over_limit = abs_ + ": " + end.error();
    }
    return Visit::Continue;
  }

 private:
  bool line_sink(const std::string& path, const std::string& rel, uint64_t line, std::string_view text) {
    if (!text::is_valid_utf8(text)) return false;
    std::lock_guard lock(s_.m);
    if (s_.hits.size() >= s_.req.max_results) {
      s_.stop = true;
      return false;
    }
    s_.hits.push_back({path, rel, line, std::string(text)});
    return true;
  }

  Shared& s_;
  LineSearcher searcher_;
  GrepDisplayPath display_;
  std::string abs_;
};

ordered_json answer(GrepOutcome& out) {
  ordered_json hits = ordered_json::array();
  for (auto& h : out.hits) {
    ordered_json j;
    j["path"] = std::move(h.path);
    j["rel"] = std::move(h.rel);
    j["line"] = h.line;
    j["text"] = std::move(h.text);
    hits.push_back(std::move(j));
  }
  ordered_json j;
  j["hits"] = std::move(hits);
  j["truncated"] = out.truncated;
  j["files_scanned"] = out.files_scanned;
  return j;
}

// A pattern as a quoted literal: backslashes and double quotes escaped.
std::string quote_literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

GrepOutcome grep_parallel_walk(const GrepRequest& req) {
  Shared shared(req);
  WalkOptions o = search_walk_options();
  (void)walk_parallel(req.mapped_root, o, req.threads ? req.threads : walker_threads(), [&]() -> Visitor {
    auto v = std::make_shared<FileVisitor>(shared);
    return [v](const WalkEntry& e) { return (*v)(e); };
  });
  // One record per search: a costly pattern can meet the limit in every file, and the log is small.
  if (shared.over_limit)
    log::warn(kGrepLog, "content search skipped {} file(s) at a match limit, first {}", shared.over_limit,
              shared.first_over_limit);
  GrepOutcome out;
  out.hits = std::move(shared.hits);
  out.truncated = shared.stop.load();
  out.files_scanned = shared.scanned.load();
  return out;
}

ipc::Reply fs_grep(ipc::Request& req) {
  ipc::Args a(req);
  const std::string pattern = a.str("pattern");
  const std::string root = a.os_str("root");
  const auto globs = a.opt_str_list("glob");
  const bool caseless = a.opt_bool("caseInsensitive").value_or(false);
  const std::optional<uint64_t> max_arg = a.opt_count("maxResults");
  const workspace::WorkspaceEnv env = workspace::workspace_arg(a);

  if (pattern.empty()) return err("empty pattern");
  auto mapped = search_root(root, env);
  if (!mapped) return std::move(mapped).take_error();
  auto re = Regex::compile(pattern, caseless);
  if (!re) return err("bad regex: " + re.error());
  const size_t max = static_cast<size_t>(std::clamp<uint64_t>(max_arg.value_or(200), 1, 2000));
  std::optional<GlobSet> set;
  if (globs && !globs->empty()) {
    set.emplace();
    for (const auto& g : *globs) {
      auto compiled = Glob::compile(g, GlobOptions::search());
      if (!compiled) return err("bad glob " + quote_literal(g) + ": " + compiled.error());
      set->add(std::move(*compiled));
    }
  }

  GrepRequest r;
  r.mapped_root = *mapped;
  r.root_text = root;
  r.wsl = env.is_wsl();
  r.matcher = &*re;
  r.globs = set ? &*set : nullptr;
  r.max_results = max;
  GrepOutcome out = grep_parallel_walk(r);
  return ipc::JsonText(answer(out));
}

ipc::Reply fs_grep_interactive(ipc::Request& req) {
  ipc::Args a(req);
  ContentSearchState& state = a.state<ContentSearchState>("state");
  const std::string pattern = a.str("pattern");
  const std::string root = a.os_str("root");
  const std::optional<uint64_t> max_arg = a.opt_count("maxResults");
  const workspace::WorkspaceEnv env = workspace::workspace_arg(a);

  if (text::trim(pattern).empty()) return err("empty pattern");
  const uint64_t generation = state.generation.fetch_add(1) + 1;
  auto mapped = search_root(root, env);
  if (!mapped) return std::move(mapped).take_error();
  const std::string escaped = Regex::escape(pattern);
  auto re = Regex::compile(escaped, Regex::all_lower(escaped));
  if (!re) return err("bad pattern: " + re.error());
  const size_t max = static_cast<size_t>(std::clamp<uint64_t>(max_arg.value_or(200), 1, 2000));

  GrepRequest r;
  r.mapped_root = *mapped;
  r.root_text = root;
  r.wsl = env.is_wsl();
  r.matcher = &*re;
  r.max_results = max;
  r.outdated = [&state, generation] { return state.generation.load(std::memory_order_relaxed) != generation; };
  GrepOutcome out = grep_parallel_walk(r);
  return ipc::JsonText(answer(out));
}

}  // namespace vorn::modules::fs
