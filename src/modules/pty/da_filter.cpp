/*
 * Answers device-attribute and cursor-position queries in a shell's output itself until the first
 * byte has been forwarded, and passes everything else through. filter runs a ground, ESC and CSI
 * scanner whose state and partial sequence persist across reads. finish_csi decides for each
 * complete CSI whether to answer and drop it or append it to out.
 */
#include "modules/pty/da_filter.hpp"

#include <cstring>

namespace vorn::modules::pty {
namespace {

constexpr char kEsc = '\x1b';
constexpr size_t kMaxSequence = 255;

}  // namespace

void DaFilter::finish_csi(std::string& out, std::string& answers) {
  const char final = seq_.back();
  // Nothing of this read has reached the front end yet, and nothing of an earlier one.
  const bool at_start = !forwarded_any_ && out.size() == chunk_start_;
  bool drop = false;
  if (final == 'c') {
    // params lie between ESC [ and the final byte, so "ESC [ > c" gives ">". Any '?' or ';' lets
    // the query through.
    const std::string_view params(seq_.data() + 2, seq_.size() - 3);
    if (at_start && params.find_first_of("?;") == std::string_view::npos) {
      const char first = params.empty() ? '\0' : params.front();
      if (first == '\0' || (first >= '0' && first <= '9')) {
        answers += "\x1b[?1;2c";
        drop = true;
      } else if (first == '>') {
        answers += "\x1b[>0;276;0c";
        drop = true;
      } else if (first == '=') {
        drop = true;
      }
    }
  } else if (final == 'n' && seq_ == "\x1b[6n" && !dsr_answered_ && at_start) {
    answers += "\x1b[1;1R";
    dsr_answered_ = true;
    drop = true;
  }
  if (!drop) out += seq_;
  seq_.clear();
  state_ = State::Ground;
}

void DaFilter::filter(std::string_view read, std::string& out, std::string& answers) {
  const size_t before = out.size();
  chunk_start_ = before;
  if (state_ == State::Ground && std::memchr(read.data(), kEsc, read.size()) == nullptr) {
    out.append(read);
  } else {
    for (const char b : read) {
      switch (state_) {
        case State::Ground:
          if (b == kEsc) {
            seq_.assign(1, kEsc);
            state_ = State::Escape;
          } else {
            out.push_back(b);
          }
          break;
        case State::Escape:
          // ESC ESC forwards the first escape and starts over with the second.
          if (b == kEsc) {
            out += seq_;
            seq_.assign(1, kEsc);
          } else if (b == '[') {
            seq_.push_back('[');
            state_ = State::Csi;
          } else {
            out += seq_;
            out.push_back(b);
            seq_.clear();
            state_ = State::Ground;
          }
          break;
        case State::Csi: {
          seq_.push_back(b);
          const auto u = static_cast<unsigned char>(b);
          // Bytes outside 0x40 to 0x7e keep the sequence open. Past kMaxSequence bytes it is
          // forwarded unanswered.
          if (u < 0x40 || u > 0x7e) {
            if (seq_.size() > kMaxSequence) {
              out += seq_;
              seq_.clear();
              state_ = State::Ground;
            }
          } else {
            finish_csi(out, answers);
          }
          break;
        }
      }
    }
  }
  if (out.size() > before) forwarded_any_ = true;
}

}  // namespace vorn::modules::pty
