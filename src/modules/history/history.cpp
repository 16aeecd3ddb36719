/*
 * Builds a shell-command history from the zsh, bash and fish history files plus the executable
 * names found on PATH, and answers suggestion, first-word completion, recording and search
 * requests. HistoryState loads lazily: the first request, under its mutex, reads the sources,
 * merges them with merge_history and scans PATH once, then keeps the result for later calls. The
 * merged list stays ordered newest first, with higher count first on ties; history_record keeps
 * that order as it moves or adds entries, and the suggestion, completion and search functions read
 * the list in that order. The four ipc handlers at the end read their arguments, call the
 * HistoryState and reply in JSON.
 */
#include "modules/history/history.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/paths.hpp"
#include "support/environment.hpp"
#include "support/text.hpp"

namespace vorn::modules::history {

// A strict weak ordering: entries with equal timestamp and count compare equal, which lets
// stable_sort and lower_bound keep or find their relative place.
bool compare_history_entries(const HistoryEntry& a, const HistoryEntry& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
  return a.count > b.count;
}

// Counts every occurrence across all sources and keeps the newest timestamp. For example, "ls" at
// 100 in zsh and at 0 in bash gives count 2 and timestamp 100. A timestamp never ends below 0,
// since each entry starts from 0.
std::vector<HistoryEntry> merge_history(std::span<const Candidates> sources) {
  std::vector<HistoryEntry> entries;
  // Keys view the candidates' texts, which outlive the map.
  std::unordered_map<std::string_view, size_t> index;
  for (const auto& source : sources) {
    for (const auto& c : source) {
      auto [it, fresh] = index.try_emplace(c.text, entries.size());
      if (fresh) entries.push_back({c.text, 0, 0, {}});
      HistoryEntry& e = entries[it->second];
      e.count += 1;
      e.timestamp = std::max(e.timestamp, c.timestamp);
    }
  }
  for (auto& e : entries) e.lower = text::to_lower(e.text);
  // The sort is stable, so on a full tie the first-seen entry stays first, which makes the source
  // order zsh, bash, fish matter.
  std::stable_sort(entries.begin(), entries.end(), compare_history_entries);
  return entries;
}

std::vector<std::string> scan_path_commands(std::string_view path_value) {
  std::set<std::string> names;
  size_t i = 0;
  // The loop uses <= so a trailing ":" still yields a last, empty piece. Empty pieces are skipped
  // rather than read as the current folder: "/usr/bin::/bin" scans only two folders.
  while (i <= path_value.size()) {
    size_t j = path_value.find(':', i);
    if (j == std::string_view::npos) j = path_value.size();
    const std::string dir(path_value.substr(i, j - i));
    i = j + 1;
    if (dir.empty()) continue;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) continue;
    while (dirent* e = ::readdir(d.get())) {
      const std::string_view name(e->d_name);
      if (name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
      // This only cheaply skips folders the type field already names; stat below follows links and
      // decides, accepting regular files with any execute bit.
      if (e->d_type == DT_DIR) continue;
      struct stat st;
      const std::string full = dir + "/" + std::string(name);
      if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) continue;
      names.emplace(name);
    }
  }
  // The set both removes names found in several folders and sorts them by bytes, which
  // history_commands relies on for its lower_bound.
  return {names.begin(), names.end()};
}

namespace {

std::optional<std::string> env_text(const char* name) {
  auto v = env_var(name);
  // A variable that is not UTF-8 counts as unset, so the fallback paths below are used instead.
  if (v && !text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return s;
}

std::optional<std::string> read_utf8(const std::filesystem::path& p) {
  auto s = read_file(p);
  // A history file with any invalid UTF-8 is dropped whole, not partly read.
  if (!s || !text::is_valid_utf8(*s)) return std::nullopt;
  return s;
}

// The first white-space-separated word.
std::string_view first_word(std::string_view s) {
  s = text::trim_start(s);
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    // Walks one code point at a time so a multi-byte Unicode space also ends the word.
    if (text::is_unicode_space(text::next_code_point(s, next))) break;
    i = next;
  }
  return s.substr(0, i);
}

}  // namespace

HistorySources HistorySources::from_environment() {
  HistorySources s;
  s.home = platform::home_dir();
  s.histfile = env_text("HISTFILE");
  s.xdg_data_home = env_text("XDG_DATA_HOME");
  // PATH is taken without the UTF-8 check; only the names it yields are filtered.
  if (auto path = env_var("PATH")) s.path = std::move(*path);
  return s;
}

void HistoryState::load_locked(const HistorySources& src) {
  // Only the first load counts; a later load with other sources does nothing.
  if (entries_) return;
  std::vector<Candidates> sources;
  std::optional<std::filesystem::path> zsh;
  // HISTFILE is used only when that file exists, otherwise the home zsh file. The zsh file is read
  // as raw bytes, unlike the bash and fish files.
  if (src.histfile && path_exists(*src.histfile))
    zsh = std::filesystem::path(*src.histfile);
  else if (src.home)
    zsh = *src.home / ".zsh_history";
  if (zsh)
    if (auto bytes = read_file(*zsh)) sources.push_back(parse_zsh_history(*bytes));
  if (src.home)
    if (auto text = read_utf8(*src.home / ".bash_history")) sources.push_back(parse_bash_history(*text));
  std::optional<std::filesystem::path> fish;
  if (src.xdg_data_home && path_exists(std::filesystem::path(*src.xdg_data_home) / "fish/fish_history"))
    fish = std::filesystem::path(*src.xdg_data_home) / "fish/fish_history";
  else if (src.home)
    fish = *src.home / ".local/share/fish/fish_history";
  if (fish)
    if (auto text = read_utf8(*fish)) sources.push_back(parse_fish_history(*text));
  entries_ = merge_history(sources);
  commands_ = src.path ? scan_path_commands(*src.path) : std::vector<std::string>{};
}

void HistoryState::load(const HistorySources& sources) {
  std::lock_guard lock(m_);
  load_locked(sources);
}

// The caller must hold m_; each public method locks before calling this.
void HistoryState::ensure_loaded() {
  if (!entries_) load_locked(HistorySources::from_environment());
}

std::optional<std::string> HistoryState::suggest(std::string_view line) {
  std::lock_guard lock(m_);
  ensure_loaded();
  return history_suggest(*entries_, line);
}

std::vector<std::string> HistoryState::commands(std::string_view prefix, size_t limit) {
  std::lock_guard lock(m_);
  ensure_loaded();
  return history_commands(*entries_, commands_, prefix, limit);
}

void HistoryState::record(std::string_view command, int64_t now) {
  std::lock_guard lock(m_);
  ensure_loaded();
  history_record(*entries_, command, now);
}

std::vector<std::string> HistoryState::list(std::string_view query, size_t limit) {
  std::lock_guard lock(m_);
  ensure_loaded();
  return history_list(*entries_, query, limit);
}

std::optional<std::string> history_suggest(const std::vector<HistoryEntry>& entries, std::string_view line) {
  if (line.empty()) return std::nullopt;
  const HistoryEntry* best = nullptr;
  for (const auto& e : entries) {
    // The history text must be strictly longer than the line, so an exact match never suggests
    // itself.
    if (e.text.size() <= line.size() || !text::starts_with(e.text, line)) continue;
    // Ties go to the later entry in stored order.
    if (!best || std::pair(e.timestamp, e.count) >= std::pair(best->timestamp, best->count)) best = &e;
  }
  if (!best) return std::nullopt;
  return best->text;
}

std::vector<std::string> history_commands(const std::vector<HistoryEntry>& entries,
                                          const std::vector<std::string>& path_commands, std::string_view prefix,
                                          size_t limit) {
  std::vector<std::string> out;
  // Counts of history entries sharing a first word are summed: "git status" (3) and "git log" (2)
  // rank "git" at 5. Ties are broken by bytes. The map keys view the entries' texts.
  if (limit == 0) return out;
  std::unordered_map<std::string_view, uint64_t> totals;
  for (const auto& e : entries) {
    const std::string_view w = first_word(e.text);
    if (w.empty() || !text::starts_with(w, prefix)) continue;
    totals[w] += e.count;
  }
  std::vector<std::pair<std::string_view, uint64_t>> ranked(totals.begin(), totals.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  // History words are unique already; the set keeps PATH names from repeating them.
  std::set<std::string_view> answered;
  for (const auto& [word, total] : ranked) {
    if (out.size() >= limit) return out;
    if (answered.insert(word).second) out.emplace_back(word);
  }
  // The names are sorted: those with the prefix form one run from its lower bound.
  for (auto it = std::lower_bound(path_commands.begin(), path_commands.end(), prefix);
       it != path_commands.end() && text::starts_with(*it, prefix) && out.size() < limit; ++it) {
    if (answered.insert(*it).second) out.push_back(*it);
  }
  return out;
}

void history_record(std::vector<HistoryEntry>& entries, std::string_view command, int64_t now) {
  const std::string_view text = text::trim(command);
  if (text.empty()) return;
  HistoryEntry entry;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) { return e.text == text; });
  // An existing text is moved out and reinserted rather than updated in place, since its new
  // timestamp changes its rank.
  if (it != entries.end()) {
    entry = std::move(*it);
    entries.erase(it);
    entry.count += 1;
  } else {
    // A new entry starts at count 1 with its lowercase form ready for history_list.
    entry = {std::string(text), 0, 1, text::to_lower(text)};
  }
  entry.timestamp = now;
  // First among the entries that rank equal: the list stays sorted.
  auto pos = std::lower_bound(entries.begin(), entries.end(), entry,
                              [](const HistoryEntry& a, const HistoryEntry& b) { return compare_history_entries(a, b); });
  entries.insert(pos, std::move(entry));
}

std::vector<std::string> history_list(const std::vector<HistoryEntry>& entries, std::string_view query, size_t limit) {
  std::vector<std::string> out;
  if (limit == 0) return out;
  // The query is trimmed and lowered, then matched as a substring of each lowercase text. An empty
  // query returns the first limit entries in ranked order.
  const std::string q = text::to_lower(text::trim(query));
  for (const auto& e : entries) {
    if (!q.empty() && e.lower.find(q) == std::string::npos) continue;
    out.push_back(e.text);
    if (out.size() >= limit) break;
  }
  return out;
}

namespace {

using ipc::JsonText;
using ipc::Reply;

int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before the epoch reads as 0, matching the non-negative timestamps that
  // merge_history produces.
  return std::max<int64_t>(0, s.count());
}

Reply history_suggest_cmd(ipc::Request& req) {
  ipc::Args a(req);
  const std::string line = a.str("line");
  auto s = a.state<HistoryState>("state").suggest(line);
  // No suggestion replies with JSON null, not an empty string.
  if (!s) return JsonText(nullptr);
  return JsonText(ipc::json(*s));
}

Reply history_commands_cmd(ipc::Request& req) {
  ipc::Args a(req);
  const std::string prefix = a.str("prefix");
  // A missing limit means 50 names; history_list_cmd defaults to 200.
  const size_t limit = a.opt_count("limit").value_or(50);
  return JsonText(ipc::json(a.state<HistoryState>("state").commands(prefix, limit)));
}

Reply history_record_cmd(ipc::Request& req) {
  ipc::Args a(req);
  const std::string command = a.str("command");
  a.state<HistoryState>("state").record(command, unix_now());
  return JsonText(nullptr);
}

Reply history_list_cmd(ipc::Request& req) {
  ipc::Args a(req);
  const std::string query = a.str("query");
  const size_t limit = a.opt_count("limit").value_or(200);
  return JsonText(ipc::json(a.state<HistoryState>("state").list(query, limit)));
}

constexpr ipc::Command kCommands[] = {
    {"history_suggest", ipc::Mode::Sync, history_suggest_cmd},
    {"history_commands", ipc::Mode::Sync, history_commands_cmd},
    {"history_record", ipc::Mode::Sync, history_record_cmd},
    {"history_list", ipc::Mode::Sync, history_list_cmd},
};

}  // namespace

// Exposes the four handlers, all synchronous, by the names the ipc layer dispatches on.
std::span<const ipc::Command> commands() { return kCommands; }

}  // namespace vorn::modules::history
