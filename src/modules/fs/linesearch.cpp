#include "modules/fs/linesearch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/text.hpp"

namespace vorn::modules::fs {

namespace {

// Line feeds in p[0, n), eight bytes at a time.
uint64_t count_lf(const char* p, size_t n) {
  constexpr uint64_t kLf = 0x0A0A0A0A0A0A0A0AULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
  uint64_t c = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t x = w ^ kLf;  // zero bytes where the line feeds are
    // One high bit per line feed; moved down and summed by one multiplication.
    const uint64_t ones = (~(((x & kLow7) + kLow7) | x) & kHigh) >> 7;
    c += (ones * 0x0101010101010101ULL) >> 56;
  }
  for (; n; ++p, --n) c += *p == '\n';
  return c;
}

void put_utf8(std::vector<char>& out, size_t& at, char32_t cp) {
  std::string tmp;
  text::append_utf8(tmp, cp);
  std::memcpy(out.data() + at, tmp.data(), tmp.size());
  at += tmp.size();
}

}  // namespace

void LineSearcher::reset() {
  start_ = end_ = counted_ = 0;
  line_ = 1;
  enc_ = Encoding::Unknown;
  head_.clear();
  u16_ = {};
  if (buf_.size() < 2 * kReadChunk) buf_.resize(2 * kReadChunk);
}

// Makes room for `need` more bytes after end_: counts the searched lines' feeds, moves the
// unsearched rest to the front, and grows only when one line is longer than the buffer.
static void make_room(std::vector<char>& buf, size_t& start, size_t& end, size_t& counted, uint64_t& line,
                      size_t need) {
  if (buf.size() - end >= need) return;
  line += count_lf(buf.data() + counted, start - counted);
  std::memmove(buf.data(), buf.data() + start, end - start);
  end -= start;
  start = 0;
  counted = 0;
  if (buf.size() - end < need) buf.resize(std::max(buf.size() * 2, end + need));
}

void LineSearcher::transcode(const char* raw, size_t n, bool at_end) {
  make_room(buf_, start_, end_, counted_, line_, n / 2 * 3 + 16);
  const bool be = enc_ == Encoding::Utf16be;
  size_t at = end_;
  size_t i = 0;
  auto unit = [&](uint8_t b0, uint8_t b1) -> char16_t {
    return be ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
  };
  auto emit = [&](char16_t u) {
    if (u16_.high) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        put_utf8(buf_, at, 0x10000 + ((static_cast<char32_t>(u16_.high) - 0xD800) << 10) + (u - 0xDC00));
        u16_.high = 0;
        return;
      }
      put_utf8(buf_, at, 0xFFFD);
      u16_.high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      u16_.high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      put_utf8(buf_, at, 0xFFFD);
    } else if (u < 0x80) {
      buf_[at++] = static_cast<char>(u);
    } else {
      put_utf8(buf_, at, u);
    }
  };
  if (u16_.pending_byte >= 0 && n > 0) {
    emit(unit(static_cast<uint8_t>(u16_.pending_byte), static_cast<uint8_t>(raw[0])));
    u16_.pending_byte = -1;
    i = 1;
  }
  for (; i + 1 < n; i += 2) emit(unit(static_cast<uint8_t>(raw[i]), static_cast<uint8_t>(raw[i + 1])));
  if (i < n) u16_.pending_byte = static_cast<uint8_t>(raw[i]);
  if (at_end) {
    if (u16_.high || u16_.pending_byte >= 0) put_utf8(buf_, at, 0xFFFD);
    u16_ = {};
  }
  end_ = at;
}

bool LineSearcher::feed(const char* raw, size_t n) {
  const size_t before = end_;
  if (enc_ == Encoding::Utf8) {
    make_room(buf_, start_, end_, counted_, line_, n);
    std::memcpy(buf_.data() + end_, raw, n);
    end_ += n;
  } else {
    transcode(raw, n, false);
  }
  // The whole piece read with a zero byte goes unsearched, and so does the line it continues.
  const size_t from = std::min(before, end_);
  return std::memchr(buf_.data() + from, 0, end_ - from) == nullptr;
}

Result<bool> LineSearcher::report(size_t ls, size_t le, const Sink& sink) {
  line_ += count_lf(buf_.data() + counted_, ls - counted_);
  counted_ = ls;
  return sink(line_, std::string_view(buf_.data() + ls, le - ls));
}

Result<bool> LineSearcher::search_region(size_t a, size_t b, const Sink& sink) {
  const std::string_view blk(buf_.data() + a, b - a);
  const size_t n = blk.size();
  auto line_end = [&](size_t from) {
    const void* p = from < n ? std::memchr(blk.data() + from, '\n', n - from) : nullptr;
    return p ? static_cast<size_t>(static_cast<const char*>(p) - blk.data()) : n;
  };
  size_t pos = 0;
  const bool literal = !re_.required_literal().empty();
  bool by_block = re_.block_scan();
  while (pos < n) {
    size_t ls = pos;
    if (literal) {
      // Only lines that hold the literal can match.
      const size_t at = re_.find_literal(blk, pos);
      if (at == std::string_view::npos) return true;
      const void* prev = at > pos ? memrchr(blk.data() + pos, '\n', at - pos) : nullptr;
      ls = prev ? static_cast<size_t>(static_cast<const char*>(prev) - blk.data()) + 1 : pos;
    } else if (by_block) {
      auto f = re_.find_in_block(blk, pos, scratch_);
      if (!f) {
        // A search across lines can meet a limit that the lines one by one do not: they decide.
        by_block = false;
        continue;
      }
      if (!*f) return true;
      const size_t ms = (*f)->start;
      if (ms >= n && blk[n - 1] == '\n') return true;
      const void* prev = ms > pos ? memrchr(blk.data() + pos, '\n', ms - pos) : nullptr;
      ls = prev ? static_cast<size_t>(static_cast<const char*>(prev) - blk.data()) + 1 : pos;
    }
    const size_t le = line_end(ls);
    auto m = re_.find_in_line(blk.substr(ls, le - ls), scratch_);
    if (!m) return std::move(m).take_error();
    if (*m) {
      auto go_on = report(a + ls, a + le, sink);
      if (!go_on || !*go_on) return go_on;
    }
    pos = le + 1;
  }
  return true;
}

Result<bool> LineSearcher::search_ready(bool at_end, const Sink& sink) {
  size_t b = end_;
  if (!at_end) {
    const void* lf = end_ > start_ ? memrchr(buf_.data() + start_, '\n', end_ - start_) : nullptr;
    if (!lf) return true;
    b = static_cast<size_t>(static_cast<const char*>(lf) - buf_.data()) + 1;
  }
  if (b == start_) return true;
  auto r = search_region(start_, b, sink);
  start_ = b;
  return r;
}

Result<LineSearcher::End> LineSearcher::search_bytes(std::string_view data, const Sink& sink, size_t chunk) {
  size_t at = 0;
  return run([&](char* dst, size_t want) -> ssize_t {
    const size_t n = std::min({want, chunk, data.size() - at});
    std::memcpy(dst, data.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  }, false, sink);
}

Result<LineSearcher::End> LineSearcher::search_fd(int fd, const Sink& sink) {
  return run([fd](char* dst, size_t want) -> ssize_t {
    for (;;) {
      const ssize_t n = ::read(fd, dst, want);
      if (n >= 0 || errno != EINTR) return n;
    }
  }, true, sink);
}

Result<LineSearcher::End> LineSearcher::run(const std::function<ssize_t(char*, size_t)>& read, bool short_read_ends,
                                            const Sink& sink) {
  reset();
  uint64_t total = 0;
  for (;;) {
    // One byte past the cap tells a file of exactly the cap from one that is longer.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, kMaxSearchedFileBytes + 1 - total));
    // UTF-8 text is read straight into the line buffer; the first bytes and UTF-16 go through raw_.
    const bool direct = enc_ == Encoding::Utf8;
    char* dst;
    if (direct) {
      make_room(buf_, start_, end_, counted_, line_, want);
      dst = buf_.data() + end_;
    } else {
      raw_.resize(kReadChunk);
      dst = raw_.data();
    }
    const ssize_t got = read(dst, want);
    if (got < 0) return End::Unreadable;
    size_t n = static_cast<size_t>(got);
    total += n;
    const bool cut = total > kMaxSearchedFileBytes;
    if (cut) n -= static_cast<size_t>(total - kMaxSearchedFileBytes);
    // A regular file reads short only at its end: that saves the read that would answer 0.
    const bool at_end = got == 0 || cut || (short_read_ends && static_cast<size_t>(got) < want);
    if (direct) {
      const bool clean = std::memchr(dst, 0, n) == nullptr;
      end_ += n;
      if (!clean) return End::Binary;
    } else if (enc_ == Encoding::Unknown) {
      // The mark needs the first three bytes; a short first read waits for more.
      head_.append(dst, n);
      if (head_.size() < 3 && !at_end) continue;
      const auto* h = reinterpret_cast<const unsigned char*>(head_.data());
      size_t skip = 0;
      if (head_.size() >= 2 && h[0] == 0xFF && h[1] == 0xFE) enc_ = Encoding::Utf16le, skip = 2;
      else if (head_.size() >= 2 && h[0] == 0xFE && h[1] == 0xFF) enc_ = Encoding::Utf16be, skip = 2;
      else if (head_.size() >= 3 && h[0] == 0xEF && h[1] == 0xBB && h[2] == 0xBF) enc_ = Encoding::Utf8, skip = 3;
      else enc_ = Encoding::Utf8;
      if (!feed(head_.data() + skip, head_.size() - skip)) return End::Binary;
    } else if (!feed(dst, n)) {
      return End::Binary;
    }
    if (at_end && enc_ != Encoding::Utf8) transcode(nullptr, 0, true);
    if (cut) {
      // A line that runs past the cap is not searched.
      const void* lf = end_ > start_ ? memrchr(buf_.data() + start_, '\n', end_ - start_) : nullptr;
      end_ = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf_.data()) + 1 : start_;
    }
    auto r = search_ready(at_end, sink);
    if (!r) return std::move(r).take_error();
    if (!*r) return End::Stopped;
    if (at_end) return End::Done;
  }
}

}  // namespace vorn::modules::fs
