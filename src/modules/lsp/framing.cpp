#include "modules/lsp/framing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "support/errors.hpp"
#include "support/sigpipe.hpp"
#include "support/text.hpp"

namespace vorn::modules::lsp {

std::string LspFrameError::text() const {
  switch (kind) {
    case Kind::MissingContentLength: return "lsp frame missing Content-Length header";
    case Kind::InvalidContentLength: return "lsp frame invalid Content-Length: " + value;
    case Kind::TooLarge: return fmt::format("lsp frame Content-Length {} exceeds cap {}", length, kMaxPayloadBytes);
    case Kind::InvalidUtf8: return "lsp frame payload is not valid UTF-8";
    case Kind::HeaderTooLarge: return fmt::format("lsp frame header exceeds cap {}", kMaxHeaderBytes);
  }
  return {};
}

std::optional<uint64_t> parse_content_length(std::string_view header, LspFrameError& error) {
  std::optional<std::string_view> value;
  size_t i = 0;
  while (i <= header.size()) {
    size_t j = header.find('\n', i);
    if (j == std::string_view::npos) j = header.size();
    std::string_view line = header.substr(i, j - i);
    i = j + 1;
    // Lines after one that is not text are never looked at.
    if (!text::is_valid_utf8(line)) break;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (text::iequals_ascii(text::trim(line.substr(0, colon)), "content-length")) {
      value = text::trim(line.substr(colon + 1));
      break;
    }
  }
  if (!value) {
    error = {LspFrameError::Kind::MissingContentLength, {}, 0};
    return std::nullopt;
  }
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  uint64_t n = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
      ok = false;
      break;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!ok) {
    error = {LspFrameError::Kind::InvalidContentLength, std::string(*value), 0};
    return std::nullopt;
  }
  if (n > kMaxPayloadBytes) {
    error = {LspFrameError::Kind::TooLarge, {}, n};
    return std::nullopt;
  }
  return n;
}

FrameDecoder::FrameDecoder() { reserve(8192); }

void FrameDecoder::reallocate(size_t cap) {
  // Not value-initialised: the bytes are written before they are read.
  std::unique_ptr<char[]> data(new char[cap]);
  const size_t live = size_ - start_;
  if (live > 0) std::memcpy(data.get(), data_.get() + start_, live);
  scan_ = scan_ > start_ ? scan_ - start_ : 0;
  size_ = live;
  start_ = 0;
  data_ = std::move(data);
  cap_ = cap;
}

void FrameDecoder::reserve(size_t total) {
  if (total <= cap_) return;
  size_t cap = cap_ ? cap_ : 8192;
  while (cap < total) cap *= 2;
  reallocate(cap);
}

char* FrameDecoder::prepare(size_t n) {
  if (size_ + n > cap_) {
    compact();
    reserve(size_ + n);
  }
  return data_.get() + size_;
}

void FrameDecoder::commit(size_t n) { size_ += n; }

void FrameDecoder::compact() {
  if (start_ == 0) return;
  if (size_ > start_) std::memmove(data_.get(), data_.get() + start_, size_ - start_);
  size_ -= start_;
  scan_ -= std::min(scan_, start_);
  start_ = 0;
}

std::optional<LspFrameError> FrameDecoder::extract(std::vector<std::string>& out) {
  static constexpr char kTerminator[] = "\r\n\r\n";
  std::optional<LspFrameError> error;
  while (true) {
    if (!pending_) {
      const char* base = data_.get();
      const size_t from = std::max(scan_, start_);
      const void* hit = size_ - from >= 4 ? ::memmem(base + from, size_ - from, kTerminator, 4) : nullptr;
      if (!hit) {
        // A terminator still to come would leave a header over the cap.
        if (size_ - start_ >= kMaxHeaderBytes + 4) {
          error = LspFrameError{LspFrameError::Kind::HeaderTooLarge, {}, 0};
          break;
        }
        scan_ = size_ - start_ >= 3 ? size_ - 3 : start_;
        break;
      }
      const size_t end = static_cast<size_t>(static_cast<const char*>(hit) - base);
      if (end - start_ > kMaxHeaderBytes) {
        error = LspFrameError{LspFrameError::Kind::HeaderTooLarge, {}, 0};
        break;
      }
      LspFrameError e{};
      const auto length = parse_content_length(std::string_view(base + start_, end - start_), e);
      if (!length) {
        error = std::move(e);
        break;
      }
      start_ = end + 4;
      scan_ = start_;
      pending_ = *length;
    }
    if (size_ - start_ < *pending_) break;
    const std::string_view payload(data_.get() + start_, *pending_);
    if (!text::is_valid_utf8(payload)) {
      error = LspFrameError{LspFrameError::Kind::InvalidUtf8, {}, 0};
      break;
    }
    out.emplace_back(payload);
    start_ += *pending_;
    scan_ = start_;
    pending_.reset();
  }
  if (start_ == size_) {
    start_ = size_ = scan_ = 0;
  }
  if (pending_) {
    // Room for the whole payload at once rather than doubling through it.
    reserve(*pending_);
  } else if (cap_ > (4u << 20) && size_ - start_ < 8192) {
    // Give back the room of a past large message.
    reallocate(8192);
  }
  return error;
}

std::optional<LspFrameError> FrameDecoder::feed(std::string_view bytes, std::vector<std::string>& out) {
  char* p = prepare(bytes.size());
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  commit(bytes.size());
  return extract(out);
}

namespace {

const std::string kStdinClosed = "lsp session stdin closed";

template <size_t N>
size_t put_header(char (&out)[N], size_t n) {
  return fmt::format_to_n(out, N, "Content-Length: {}\r\n\r\n", n).size;
}

}  // namespace

std::string frame_header(size_t n) {
  char h[48];
  return std::string(h, put_header(h, n));
}

StdinSlot::StdinSlot(int fd) : fd_(fd), cancel_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Our end only: the server's read end is a separate open file and stays blocking.
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

StdinSlot::~StdinSlot() {
  // Frames no writer took (it never started) still answer their senders.
  if (!queue_.empty()) tell(queue_, kStdinClosed);
  if (fd_ >= 0) ::close(fd_);
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

bool StdinSlot::is_open() {
  std::lock_guard lock(fd_m_);
  return fd_ >= 0;
}

void StdinSlot::cancel() {
  cancelled_.store(true, std::memory_order_release);
  if (cancel_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(cancel_fd_, &one, sizeof one);
  }
  // Through the queue's lock, so a writer about to wait sees the flag first.
  { std::lock_guard lock(queue_m_); }
  queue_cv_.notify_all();
}

void StdinSlot::close() {
  cancel();
  std::lock_guard lock(fd_m_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> StdinSlot::write_frame(std::string message, WriteDone done) {
  Frame f;
  f.header_size = static_cast<uint8_t>(put_header(f.header, message.size()));
  f.message = std::move(message);
  bool wake = false, later = false;
  {
    std::lock_guard lock(queue_m_);
    if (cancelled_.load(std::memory_order_acquire)) return kStdinClosed;
    if (failure_) return failure_;
    // Within the backlog the sender hears at once; beyond it, once the writer has sent this frame.
    later = backlog_ > kBacklogBytes;
    if (later) f.done = std::move(done);
    backlog_ += f.message.size();
    queue_.push_back(std::move(f));
    wake = writer_idle_;
    writer_idle_ = false;
  }
  if (wake) queue_cv_.notify_one();
  if (!later && done) done(std::nullopt);
  return std::nullopt;
}

void StdinSlot::tell(std::vector<Frame>& frames, const std::optional<std::string>& failure) {
  for (auto& f : frames)
    if (f.done) std::exchange(f.done, nullptr)(failure);
}

void StdinSlot::run_writer() {
  std::vector<Frame> batch;
  std::unique_lock lock(queue_m_);
  while (true) {
    while (queue_.empty() && !cancelled_.load(std::memory_order_acquire)) {
      writer_idle_ = true;
      queue_cv_.wait(lock);
    }
    writer_idle_ = false;
    if (cancelled_.load(std::memory_order_acquire)) {
      batch.swap(queue_);
      backlog_ = 0;
      lock.unlock();
      // Only with frames to tell: a writer can end while the program is already tearing down.
      if (!batch.empty()) tell(batch, kStdinClosed);
      return;
    }
    batch.swap(queue_);
    lock.unlock();
    const auto failure = write_batch(batch);
    lock.lock();
    for (const auto& f : batch) backlog_ -= f.message.size();
    if (failure) {
      // The server cannot take frames any more: what waits would never arrive whole either.
      if (!failure_) failure_ = failure;
      for (auto& f : queue_) batch.push_back(std::move(f));
      queue_.clear();
      backlog_ = 0;
    }
    // The senders hear, and the payloads are freed, outside the lock.
    lock.unlock();
    tell(batch, failure);
    batch.clear();
    lock.lock();
  }
}

std::optional<std::string> StdinSlot::write_batch(std::vector<Frame>& batch) {
  std::lock_guard lock(fd_m_);
  if (fd_ < 0 || cancelled_.load(std::memory_order_acquire)) return kStdinClosed;
  SigpipeBlock no_sigpipe;
  // Header and payload of every frame, without copying the payloads.
  std::vector<iovec> iov;
  iov.reserve(batch.size() * 2);
  for (auto& f : batch) {
    iov.push_back({f.header, f.header_size});
    if (!f.message.empty()) iov.push_back({f.message.data(), f.message.size()});
  }
  size_t first = 0;
  while (first < iov.size()) {
    const int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
    const ssize_t w = ::writev(fd_, iov.data() + first, count);
    if (w > 0) {
      size_t left = static_cast<size_t>(w);
      while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
      if (first < iov.size()) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
      }
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // A kill that came since the check above ended the server: its reason is the answer, not the
    // broken pipe it left.
    if (cancelled_.load(std::memory_order_acquire)) return kStdinClosed;
    if (w == 0) return "lsp write failed: failed to write whole buffer";
    if (errno != EAGAIN) return "lsp write failed: " + os_error_text(errno);
    // The pipe is full: wait for room or for a kill, whichever comes first.
    pollfd p[2] = {{fd_, POLLOUT, 0}, {cancel_fd_, POLLIN, 0}};
    waiting_.store(true, std::memory_order_release);
    const int r = ::poll(p, 2, -1);
    const int e = errno;
    waiting_.store(false, std::memory_order_release);
    if (cancelled_.load(std::memory_order_acquire)) return kStdinClosed;
    if (r < 0 && e != EINTR) return "lsp write failed: " + os_error_text(e);
  }
  return std::nullopt;
}

}  // namespace vorn::modules::lsp
