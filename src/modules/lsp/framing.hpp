#pragma once
// Content-Length framing of language-server messages: the decoder that cuts a server's output into
// messages, and the standard-input slot that writes one framed message at a time.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::modules::lsp {

inline constexpr uint64_t kMaxPayloadBytes = 64ull * 1024 * 1024;
// A header block beyond this is refused: without it, a server that never ends its header grows the buffer.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr size_t kReadChunkBytes = 32768;

struct LspFrameError {
  enum class Kind { MissingContentLength, InvalidContentLength, TooLarge, InvalidUtf8, HeaderTooLarge };
  Kind kind;
  std::string value;    // InvalidContentLength: the value text
  uint64_t length = 0;  // TooLarge: the announced length
  std::string text() const;
  bool operator==(const LspFrameError&) const = default;
};

// The header's Content-Length (or the failure), from the bytes before the blank line.
// Exposed for the tests; the decoder uses it.
std::optional<uint64_t> parse_content_length(std::string_view header, LspFrameError& error);

// Incremental decoder. Bytes arrive in pieces of any size; messages come out whole, in order, and
// the same however the stream was cut. After an error the decoder must not be fed again.
class FrameDecoder {
 public:
  FrameDecoder();

  // Room for up to n more bytes at the end of the buffer; commit() says how many were written.
  char* prepare(size_t n);
  void commit(size_t n);
  // Moves every complete message into out. On a framing error the messages before it stay in out.
  std::optional<LspFrameError> extract(std::vector<std::string>& out);
  // prepare + copy + commit + extract.
  std::optional<LspFrameError> feed(std::string_view bytes, std::vector<std::string>& out);

  size_t buffered() const { return size_ - start_; }

 private:
  void reallocate(size_t cap);
  void reserve(size_t total);
  void compact();

  std::unique_ptr<char[]> data_;
  size_t cap_ = 0;
  size_t size_ = 0;   // bytes in use
  size_t start_ = 0;  // bytes before this are consumed
  size_t scan_ = 0;   // where the terminator search resumes
  std::optional<uint64_t> pending_;  // payload length once its header is consumed
};

// The text "Content-Length: {}\r\n\r\n" for a payload of n bytes.
std::string frame_header(size_t n);

// Told once whether a queued frame went out: nothing once it is written, else why it never will be.
using WriteDone = std::function<void(std::optional<std::string> failure)>;

// Frames not yet written beyond which a sender hears of its frame only once it is written, so a
// sender that waits for its answers cannot pile up memory faster than the server reads.
inline constexpr size_t kBacklogBytes = 1 << 20;

// The write end of a server's standard input. A write queues its frame; one writer thread per slot
// (run_writer) sends whatever is queued, each turn's frames with one writev, whole and in the order
// they were queued. Once a write fails, the frames after it are dropped and every later write answers
// that failure. close() never waits behind a write blocked on a full pipe.
class StdinSlot {
 public:
  explicit StdinSlot(int fd);
  ~StdinSlot();
  StdinSlot(const StdinSlot&) = delete;
  StdinSlot& operator=(const StdinSlot&) = delete;

  // Queues one frame, or answers why not: "lsp session stdin closed" or "lsp write failed: {}".
  // Once queued, `done` is called exactly once: before this returns while the frames ahead of it
  // hold at most kBacklogBytes, else from the writer once this frame is written or dropped.
  std::optional<std::string> write_frame(std::string message, WriteDone done = {});
  // The writer's body, until close(). Exactly one thread runs it.
  void run_writer();
  // Makes a write that waits for room, and every later one, give up at once. Takes only the
  // queue's lock, which nobody holds while writing.
  void cancel();
  // Takes the input end away for good (cancel, then the end's lock).
  void close();
  bool is_open();
  // True while a write waits for the server to read (tests use it to catch a blocked write).
  bool waiting_for_room() const { return waiting_.load(std::memory_order_acquire); }

 private:
  struct Frame {
    char header[48];
    uint8_t header_size;
    std::string message;
    WriteDone done;  // set while the sender waits to hear of this frame
  };
  std::optional<std::string> write_batch(std::vector<Frame>& batch);
  // Tells the waiting senders of these frames, outside the queue's lock.
  static void tell(std::vector<Frame>& frames, const std::optional<std::string>& failure);

  std::mutex queue_m_;
  std::condition_variable queue_cv_;
  std::vector<Frame> queue_;              // frames waiting for the writer, in arrival order
  size_t backlog_ = 0;                    // payload bytes queued or being written (queue_m_)
  bool writer_idle_ = false;              // the writer waits on queue_cv_ (queue_m_)
  std::optional<std::string> failure_;    // the first failed write's text (queue_m_)

  std::mutex fd_m_;  // held for a batch's write; close() takes it too
  int fd_;
  int cancel_fd_;  // eventfd, readable once cancel() ran
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> waiting_{false};
};

}  // namespace vorn::modules::lsp
