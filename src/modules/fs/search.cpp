/*
 * Serves the file-finding IPC commands: a sorted file listing, glob matching and fuzzy name
 * search. It also holds helpers shared with content search: root mapping, default walk options,
 * the heavy-folder filter and display paths. Each command maps its root with search_root, walks
 * it, and builds an ordered_json reply. fs_search instead takes its entries from the shared
 * CandidateCache, keyed by the trimmed root text and the hidden flag, which walk_candidates fills.
 * GrepDisplayPath turns absolute paths into the text the client shows, appending to a precomputed
 * prefix when probes prove that exact. kCommands binds the five handlers to their dispatch lanes.
 */
#include "modules/fs/search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include "modules/fs/candidates.hpp"
#include "modules/fs/fuzzy.hpp"
#include "modules/fs/glob.hpp"
#include "modules/fs/grep.hpp"
#include "support/text.hpp"

namespace vorn::modules::fs {

namespace {

using ipc::ordered_json;
using workspace::WorkspaceEnv;

// Folder names the filter skips at any depth below the root, compared byte for byte.
constexpr std::string_view kHeavyDirs[] = {"node_modules", ".git", "target", "dist", "build",
                                           ".next", ".turbo", ".cache", ".venv", "__pycache__"};

// A missing value takes the default before clamping, so limit 0 gives 1 and 50000 gives 10000.
size_t clamp_count(std::optional<uint64_t> v, size_t dflt, size_t lo, size_t hi) {
  return static_cast<size_t>(std::clamp<uint64_t>(v.value_or(dflt), lo, hi));
}

ipc::Reply fs_list_files(ipc::Request& req) {
  ipc::Args a(req);
  const std::string root = a.os_str("root");
  const size_t limit = clamp_count(a.opt_count("limit"), 2000, 1, 10000);
  const size_t max_depth = clamp_count(a.opt_count("maxDepth"), 8, 1, 16);
  const WorkspaceEnv env = workspace::workspace_arg(a);
  const bool show_hidden = a.opt_bool("showHidden").value_or(false);

  auto mapped = search_root(root, env);
  if (!mapped) return std::move(mapped).take_error();

  WalkOptions o = search_walk_options();
  o.skip_hidden = !show_hidden;
  o.max_depth = max_depth;
  o.budget = kSearchWalkBudget;
  o.filter = search_skip_dir_filter;
  std::vector<std::string> files;
  files.reserve(256);
  bool truncated = false;
  // Only files are listed; an empty relative path is skipped.
  const WalkSummary sum = walk(*mapped, o, [&](const WalkEntry& e) {
    if (e.kind != EntryKind::File) return Visit::Continue;
    std::string rel = text::utf8_lossy(e.rel);
    if (rel.empty()) return Visit::Continue;
    files.push_back(std::move(rel));
    // The walk quits as soon as the limit is reached, so truncated is reported even if no further
    // file existed.
    if (files.size() == limit) {
      truncated = true;
      return Visit::Quit;
    }
    return Visit::Continue;
  });
  // A walk that ran out of its budget also counts as truncated.
  truncated = truncated || sum.budget_hit;

  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto& f : files) keys.push_back(text::to_lower(f));
  std::vector<size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted by lower-cased keys, so "a.txt" precedes "B.txt". The sort is stable, so
  // names that differ only in case keep walk order.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  ordered_json list = ordered_json::array();
  for (size_t i : order) list.push_back(std::move(files[i]));
  ordered_json out;
  out["files"] = std::move(list);
  out["truncated"] = truncated;
  return ipc::JsonText(out);
}

ipc::Reply fs_glob(ipc::Request& req) {
  ipc::Args a(req);
  const std::string pattern = a.str("pattern");
  const std::string root = a.os_str("root");
  const std::optional<uint64_t> max_arg = a.opt_count("maxResults");
  const WorkspaceEnv env = workspace::workspace_arg(a);

  if (pattern.empty()) return err("empty pattern");
  auto mapped = search_root(root, env);
  if (!mapped) return std::move(mapped).take_error();
  // The glob is tested against the lossy UTF-8 relative path of each file.
  auto glob = Glob::compile(pattern, GlobOptions::search());
  if (!glob) return err("bad glob: " + glob.error());
  GlobSet set;
  set.add(std::move(*glob));
  const size_t max = clamp_count(max_arg, 500, 1, 2000);

  ordered_json hits = ordered_json::array();
  bool truncated = false;
  const GrepDisplayPath display(*mapped, root, env.is_wsl());
  (void)walk(*mapped, search_walk_options(), [&](const WalkEntry& e) {
    // The cap is checked before the kind test, so any later entry, a folder included, marks the
    // answer truncated. The walk's summary is discarded.
    if (hits.size() == max) {
      truncated = true;
      return Visit::Quit;
    }
    if (e.kind != EntryKind::File) return Visit::Continue;
    std::string rel = text::utf8_lossy(e.rel);
    if (!set.is_match(rel)) return Visit::Continue;
    ordered_json h;
    h["path"] = display(e.abs, e.rel);
    h["rel"] = std::move(rel);
    hits.push_back(std::move(h));
    return Visit::Continue;
  });
  ordered_json out;
  out["hits"] = std::move(hits);
  out["truncated"] = truncated;
  return ipc::JsonText(out);
}

// The entries of a root that fs_search scores: the whole walk, in walk order.
CandidateList walk_candidates(const std::filesystem::path& root, bool show_hidden,
                              const CandidateCache::BeforeRead& before_read,
                              const std::shared_ptr<RuleSources>& sources) {
  WalkOptions o = search_walk_options();
  o.skip_hidden = !show_hidden;
  o.budget = kSearchWalkBudget;
  o.filter = search_skip_dir_filter;
  // A few readers are enough to keep the walk fed; more only contend for the watches' lock.
  o.read_ahead = std::min<size_t>(3, walker_threads() - 1);
  o.before_read = before_read;
  o.rule_sources = sources;
  CandidateList out;
  const WalkSummary sum = walk(root, o, [&](const WalkEntry& e) {
    // Depth 0 is the root itself, which is not a candidate.
    if (e.depth == 0) return Visit::Continue;
    out.items.push_back({text::utf8_lossy(e.rel), e.kind == EntryKind::Dir});
    return Visit::Continue;
  });
  out.truncated = sum.budget_hit;
  return out;
}

ipc::Reply fs_search(ipc::Request& req) {
  ipc::Args a(req);
  const std::string root = a.os_str("root");
  const std::string query = a.str("query");
  const std::optional<uint64_t> limit_arg = a.opt_count("limit");
  const WorkspaceEnv env = workspace::workspace_arg(a);
  const bool show_hidden = a.opt_bool("showHidden").value_or(false);

  auto empty_answer = [] {
    ordered_json out;
    out["hits"] = ordered_json::array();
    out["truncated"] = false;
    return ipc::JsonText(out);
  };
  const std::string_view q = text::trim(query);
  // An empty query is answered before the root is checked, so an invalid root gives no error here.
  if (q.empty()) return empty_answer();
  // Defaults to 200 and is capped at 1000; unlike the other commands there is no lower bound, so 0
  // gives no hits.
  const size_t limit = limit_arg ? static_cast<size_t>(std::min<uint64_t>(*limit_arg, 1000)) : 200;
  auto mapped = search_root(root, env);
  if (!mapped) return std::move(mapped).take_error();

  std::string abs = mapped->string();
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  const std::shared_ptr<const CandidateList> list = CandidateCache::shared().get(
      {abs, show_hidden}, [&](const CandidateCache::BeforeRead& before_read, const std::shared_ptr<RuleSources>& sources) {
        return walk_candidates(*mapped, show_hidden, before_read, sources);
      });
  const std::vector<Candidate>& records = list->items;

  const fuzzy::Pattern pattern = fuzzy::Pattern::parse(q);
  fuzzy::Matcher matcher;
  std::vector<std::pair<uint32_t, uint32_t>> scored;  // score, index in walk order
  for (size_t i = 0; i < records.size(); ++i)
    if (auto s = matcher.score(pattern, records[i].rel)) scored.emplace_back(*s, static_cast<uint32_t>(i));
  // Higher scores come first, then shorter paths; the stable sort keeps walk order on full ties.
  // Example: two scores of 90 for "src/a.rs" and "a.rs" put "a.rs" first.
  std::stable_sort(scored.begin(), scored.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    return records[x.second].rel.size() < records[y.second].rel.size();
  });

  ordered_json hits = ordered_json::array();
  const GrepDisplayPath display(*mapped, root, env.is_wsl());
  const size_t root_len = abs.size();
  for (size_t k = 0; k < std::min(limit, scored.size()); ++k) {
    const Candidate& r = records[scored[k].second];
    // One buffer is reused: it is cut back to the root and the hit's path is appended, with no
    // extra slash after "/".
    abs.resize(root_len);
    if (abs != "/") abs += '/';
    abs += r.rel;
    const size_t slash = r.rel.rfind('/');
    std::string name = slash == std::string::npos ? r.rel : r.rel.substr(slash + 1);
    ordered_json h;
    h["path"] = display(abs, r.rel);
    h["rel"] = r.rel;
    h["name"] = std::move(name);
    h["is_dir"] = r.is_dir;
    hits.push_back(std::move(h));
  }
  ordered_json out;
  out["hits"] = std::move(hits);
  // Reflects only the cached walk's budget, not the limit applied above.
  out["truncated"] = list->truncated;
  return ipc::JsonText(out);
}

// Listings and name searches stop at their walk budget; globs and content searches walk the whole
// tree, so they wait their turn on the search lane, and the interactive one outdates its predecessor.
constexpr ipc::Command kCommands[] = {
    {"fs_list_files", ipc::Mode::Sync, fs_list_files},
    {"fs_glob", ipc::Mode::Search, fs_glob},
    {"fs_search", ipc::Mode::Sync, fs_search},
    {"fs_grep", ipc::Mode::Search, fs_grep},
    {"fs_grep_interactive", ipc::Mode::Superseding, fs_grep_interactive},
};

}  // namespace

std::span<const ipc::Command> search_commands() { return kCommands; }

// True keeps the entry. The root always passes. Names that are not valid UTF-8 pass without
// comparison, since every heavy name is ASCII.
bool search_skip_dir_filter(const WalkEntry& e) {
  if (e.depth == 0) return true;
  if (!text::is_valid_utf8(e.name)) return true;
  return std::find(std::begin(kHeavyDirs), std::end(kHeavyDirs), e.name) == std::end(kHeavyDirs);
}

// Under WSL, no prefix is computed. Otherwise, for example, if base/x shows as "~/p/x" and
// base/x/y as "~/p/x/y", the prefix becomes "~/p/".
GrepDisplayPath::GrepDisplayPath(const std::filesystem::path& mapped_root, std::string root_text, bool wsl)
    : root_text_(std::move(root_text)), wsl_(wsl) {
  if (wsl_) return;
  // Appending is exact when two probes below the root show as the root's form plus their own text.
  std::string base = mapped_root.string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  const std::string one = workspace::display_path(base + "x");
  const std::string two = workspace::display_path(base + "x/y");
  if (text::ends_with(one, "/x") && two == one + "/y") prefix_ = one.substr(0, one.size() - 1);
}

// WSL joins the caller's root text and the relative path with one slash. Otherwise the prefix is
// used, falling back to display_path for the root itself or when the probes failed.
std::string GrepDisplayPath::operator()(std::string_view abs, std::string_view rel) const {
  const std::string r = text::utf8_lossy(rel);
  if (wsl_) {
    if (r.empty()) return root_text_;
    std::string out = root_text_;
    if (!text::ends_with(out, "/")) out += '/';
    out += r;
    return out;
  }
  if (prefix_ && !r.empty()) return *prefix_ + r;
  return workspace::display_path(std::filesystem::path(std::string(abs)));
}

Result<std::filesystem::path> search_root(std::string_view root, const WorkspaceEnv& env) {
  std::filesystem::path mapped = workspace::map_workspace_path(root, env);
  struct stat st;
  // stat follows links, so a link to a folder is accepted; the error quotes the unmapped root
  // text.
  if (::stat(mapped.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err("not a directory: " + std::string(root));
  return mapped;
}

// Callers override skip_hidden, budget, depth and filter as their command needs.
WalkOptions search_walk_options() {
  WalkOptions o;
  o.ignore_rules = true;
  o.skip_hidden = true;
  return o;
}

}  // namespace vorn::modules::fs
