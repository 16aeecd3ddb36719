#pragma once
// Shell history for the input bar and the palette: the zsh, bash and fish files merged once into distinct
// commands ranked by recency and frequency, the executable names on PATH, and commands recorded since.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/command.hpp"
#include "modules/history/parse.hpp"

namespace vorn::modules::history {

struct HistoryEntry {
  std::string text;
  int64_t timestamp = 0;  // seconds since 1970 of the latest use; 0 when unknown
  uint32_t count = 0;
  std::string lower;  // text lower-cased once, for history_list
};

// Greater timestamp first; at equal timestamps, greater count first.
bool compare_history_entries(const HistoryEntry& a, const HistoryEntry& b);

// Merges candidate lists in order into distinct entries (count of occurrences, latest time, never below
// 0), sorted by compare_history_entries.
std::vector<HistoryEntry> merge_history(std::span<const Candidates> sources);
// Regular executable files on a PATH value, by name, distinct, in ascending byte order.
std::vector<std::string> scan_path_commands(std::string_view path_value);

struct HistorySources {
  std::optional<std::filesystem::path> home;
  std::optional<std::string> histfile;       // $HISTFILE
  std::optional<std::string> xdg_data_home;  // $XDG_DATA_HOME
  std::optional<std::string> path;           // $PATH
  static HistorySources from_environment();
};

class HistoryState {
 public:
  static constexpr std::string_view kTypeName = "vorn_lib::modules::history::HistoryState";

  // Each takes the state's lock for the whole call and loads the sources on first use.
  std::optional<std::string> suggest(std::string_view line);
  std::vector<std::string> commands(std::string_view prefix, size_t limit);
  void record(std::string_view command, int64_t now);
  std::vector<std::string> list(std::string_view query, size_t limit);

  // Loads from the given sources now (tests); later loads do nothing.
  void load(const HistorySources& sources);

 private:
  void ensure_loaded();
  void load_locked(const HistorySources& sources);

  std::mutex m_;
  std::optional<std::vector<HistoryEntry>> entries_;
  std::vector<std::string> commands_;
};

// The query functions over loaded entries.
std::optional<std::string> history_suggest(const std::vector<HistoryEntry>& entries, std::string_view line);
std::vector<std::string> history_commands(const std::vector<HistoryEntry>& entries,
                                          const std::vector<std::string>& path_commands, std::string_view prefix,
                                          size_t limit);
void history_record(std::vector<HistoryEntry>& entries, std::string_view command, int64_t now);
std::vector<std::string> history_list(const std::vector<HistoryEntry>& entries, std::string_view query, size_t limit);

std::span<const ipc::Command> commands();

}  // namespace vorn::modules::history
