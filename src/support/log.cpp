/*
 * Keeps one shared sink and a registry of named spdlog loggers, so every target writes through the
 * same line format and the same size-limited file. init() builds a new sink and attaches it to
 * every logger already made; get() makes a logger on first use and attaches the current sink if
 * there is one, so loggers made before init() stay silent until init() reaches them. init(),
 * shutdown() and get() all hold g_mutex while they touch the sink and the registry.
 */
#include "support/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

namespace vorn::log {
namespace {

// Maps spdlog levels to the words written in the file; critical is written as ERROR, and any level
// outside the list as INFO.
const char* level_text(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "ERROR";
    default: return "INFO";
  }
}

// Writes each record to standard output and to one file that is deleted and started anew
// before a record would push it past the limit. No older copy is kept.
class VornSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  VornSink(std::filesystem::path file, bool to_stdout) : file_(std::move(file)), to_stdout_(to_stdout) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // file_size sets ec when the file does not exist yet and then returns a huge error value, so
    // the count is reset to zero and appending starts from nothing.
    size_ = std::filesystem::file_size(file_, ec);
    if (ec) size_ = 0;
    out_.open(file_, std::ios::binary | std::ios::app);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string line = format_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                         msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
    if (to_stdout_) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    // The file is cleared before the write that would cross the limit: with 39,990 bytes logged, a
    // 20-byte line empties it first. An empty file is never cleared, so a single line longer than
    // kMaxFileBytes is still written whole.
    if (size_ > 0 && size_ + line.size() > kMaxFileBytes) {
      out_.close();
      std::error_code ec;
      std::filesystem::remove(file_, ec);
      out_.open(file_, std::ios::binary | std::ios::trunc);
      size_ = 0;
    }
    // If the open failed, the record only reaches standard output; size_ grows only by the bytes
    // handed to the stream.
    if (out_) {
      out_.write(line.data(), static_cast<std::streamsize>(line.size()));
      out_.flush();
      size_ += line.size();
    }
  }
  void flush_() override { out_.flush(); }

 private:
  std::filesystem::path file_;
  bool to_stdout_;
  std::ofstream out_;
  size_t size_ = 0;
};

std::mutex g_mutex;
// Never destroyed: a thread that ends on its own (a language server's waiter) may still log while
// the process runs its static destructors.
auto& g_sink = *new std::shared_ptr<VornSink>();
auto& g_loggers = *new std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>();

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_text(level), message);
}

void init(const std::filesystem::path& file, bool to_stdout) {
  std::lock_guard lock(g_mutex);
  // Every logger already registered is switched to the new sink, so calling init() again moves all
  // output to the new file.
  g_sink = std::make_shared<VornSink>(file, to_stdout);
  for (auto& [name, logger] : g_loggers) {
    logger->sinks().clear();
    logger->sinks().push_back(g_sink);
  }
}

void shutdown() {
  std::lock_guard lock(g_mutex);
  for (auto& [name, logger] : g_loggers) logger->sinks().clear();
  g_sink.reset();
}

// Loggers are cached by target and made at Info level, flushing on each Info-or-higher record; one
// made before init() has no sink until init() attaches one.
std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::lock_guard lock(g_mutex);
  auto it = g_loggers.find(target);
  if (it != g_loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target));
  if (g_sink) logger->sinks().push_back(g_sink);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  g_loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace vorn::log
