#pragma once
// One process-wide logger: Info level, standard output plus the single size-limited file Vorn.log.
// Targets are the module paths ("vorn_lib::modules::pty"); messages are short, lower case, name=value.
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace vorn::log {

inline constexpr size_t kMaxFileBytes = 40000;

// Attaches standard output and the log file. Until then records go nowhere.
void init(const std::filesystem::path& file, bool to_stdout = true);
// Detaches every sink (tests).
void shutdown();

std::shared_ptr<spdlog::logger> get(std::string_view target);

// Formats one record as it appears in the file: "[date][time][target][LEVEL] message\n" (UTC).
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message);

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  get(target)->info(f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  get(target)->warn(f, std::forward<A>(a)...);
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  get(target)->error(f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  // Debug records are dropped at Info; skip formatting entirely.
  if (spdlog::level::debug < spdlog::level::info) return;
  get(target)->debug(f, std::forward<A>(a)...);
}

}  // namespace vorn::log
