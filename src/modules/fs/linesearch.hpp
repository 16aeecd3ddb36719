#pragma once
// The line searcher of the content search: reads a file in 64 KiB pieces (never mapped), stops at
// the first zero byte, transcodes UTF-16 files with a byte-order mark to UTF-8, drops a UTF-8 mark,
// and hands every matching line with its 1-based number to a sink.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/fs/regex.hpp"
#include "support/result.hpp"

namespace vorn::modules::fs {

inline constexpr size_t kReadChunk = 64 * 1024;
// Largest file the content search reads; a file that grows past it while read is cut there.
inline constexpr uint64_t kMaxSearchedFileBytes = 5 * 1024 * 1024;

class LineSearcher {
 public:
  // Answers false to stop searching this file. `line` has no line feed; a carriage return stays.
  using Sink = std::function<bool(uint64_t line_number, std::string_view line)>;

  enum class End {
    Done,     // searched to the end (or the size cap)
    Stopped,  // the sink asked to stop
    Binary,   // a zero byte ended the search
    Unreadable,  // a read failed; what was searched before stays
  };

  explicit LineSearcher(const Regex& re) : re_(re), scratch_(re) {}

  // Fails only with PCRE2's text, when a match limit was hit.
  Result<End> search_fd(int fd, const Sink& sink);
  // The same over bytes in memory, fed in pieces of `chunk` bytes as reads would deliver them.
  Result<End> search_bytes(std::string_view data, const Sink& sink, size_t chunk = kReadChunk);

 private:
  enum class Encoding { Unknown, Utf8, Utf16le, Utf16be };
  struct Utf16State {
    int pending_byte = -1;  // the first byte of a unit split between reads
    char16_t high = 0;      // a high surrogate waiting for its pair
  };

  Result<End> run(const std::function<ssize_t(char*, size_t)>& read, bool short_read_ends, const Sink& sink);
  void reset();
  // Takes newly read raw bytes; answers false after a zero byte.
  bool feed(const char* raw, size_t n);
  // Searches the complete lines gathered so far; at the end, the last line without a line feed too.
  Result<bool> search_ready(bool at_end, const Sink& sink);
  Result<bool> search_region(size_t a, size_t b, const Sink& sink);
  Result<bool> report(size_t ls, size_t le, const Sink& sink);
  void transcode(const char* raw, size_t n, bool at_end);

  const Regex& re_;
  Regex::Scratch scratch_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;  // unsearched bytes are buf_[start_, end_)
  size_t counted_ = 0;          // line feeds before buf_ position counted_ are in line_
  uint64_t line_ = 1;
  Encoding enc_ = Encoding::Unknown;
  std::string head_;  // the first bytes until the encoding is known
  Utf16State u16_;
  std::vector<char> raw_;  // one read
};

}  // namespace vorn::modules::fs
