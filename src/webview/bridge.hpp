#pragma once
// The bridge between pages and back end: delivery of channel messages and events into a web view,
// and the commands that pages post to ipc://localhost/<command>.
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/ipc.hpp"

namespace vorn::webview {

// The spans of a ring of bytes, taken in order by the evaluations that carry them and free again
// once that evaluation and every one before it answered (should one answer early, its bytes wait).
class RingSpans {
 public:
  explicit RingSpans(size_t size) : size_(size) {}
  // The offset of n contiguous free bytes (a span never wraps), or none while the ring is too full.
  std::optional<size_t> take(size_t n);
  // The spans taken since the last call belong to this evaluation.
  void hold(uint64_t evaluation);
  void release(uint64_t evaluation);

 private:
  size_t size_;
  uint64_t head_ = 0, tail_ = 0;  // bytes taken and freed since the start, gaps at the end included
  struct Held {
    uint64_t evaluation;
    uint64_t end;
    bool done = false;
  };
  std::deque<Held> held_;
};

// Delivers channel messages and events into one web view. Senders on any thread queue script
// calls; the GTK thread evaluates them in batches, with at most a few evaluations in flight, so a
// fast producer is coalesced instead of flooding the web process. Byte channels are also paced by
// the page: it acknowledges the bytes it has taken in, and a sender with a window of
// unacknowledged bytes in the page waits, so one flooding channel cannot bury the others' messages.
// With its acknowledgements the page also names the channels it closed; sends to them fail, so a
// sender (a proxied stream) stops.
//
// Where the web process has the program's extension, channel bytes go through a ring of shared
// memory that the view offers its page with each new document; until the page has mapped it they go
// as Base64 in the delivery scripts.
class ViewPipe : public std::enable_shared_from_this<ViewPipe> {
 public:
  explicit ViewPipe(WebKitWebView* view) : view_(view) {}
  ~ViewPipe();
  ViewPipe(const ViewPipe&) = delete;
  ViewPipe& operator=(const ViewPipe&) = delete;

  // GTK thread: a new document replaced the old one; its channels die and its listeners go.
  uint64_t new_document();
  // GTK thread: the document went with its web process; the same, until a new one comes.
  uint64_t page_gone();
  // GTK thread: the view is gone.
  void close();
  uint64_t generation() const;

  // May wait (never on the GTK thread) while the page has not taken in this channel's last window.
  bool send_bytes(uint64_t generation, uint32_t id, std::span<const uint8_t> bytes);
  // Messages each whole in a call of its own however large (a byte stream may be sliced, these not);
  // small ones share one credit wait and one queueing.
  bool send_bytes_batch(uint64_t generation, uint32_t id, std::span<const std::string> messages);
  bool send_json(uint64_t generation, uint32_t id, const ipc::json& value);
  // JSON that the back end wrote itself (never page or peer text), delivered without a parse.
  bool send_json_text(uint64_t generation, uint32_t id, std::string_view json_text);
  // True while the view lives and shows the document of this generation.
  bool is_current(uint64_t generation) const;
  // The same, and the page has not closed this channel.
  bool is_open(uint64_t generation, uint32_t id) const;
  // is_open for a sender that waits without sending: for a while after, the page is asked to
  // say as soon as it closes a channel.
  bool watch_open(uint64_t generation, uint32_t id);
  // Delivered only while the current document listens for the event.
  void deliver_event(std::string_view event, const ipc::json& payload);
  void listen(uint64_t generation, const std::string& event);
  void unlisten(uint64_t generation, const std::string& event);
  bool listens(const std::string& event) const;
  // True once the current document's page has mapped the byte ring.
  bool ring_ready() const;

 private:
  // `channel` names the byte channel a call delivers to (0: a JSON message or an event).
  // `raw`: the calls are a byte channel's messages themselves, for the ring.
  bool enqueue(uint64_t generation, std::string call, uint32_t channel = 0, bool raw = false);
  bool enqueue_all(uint64_t generation, std::vector<std::string> calls, uint32_t channel = 0, bool raw = false);
  void flush();  // GTK thread
  bool wait_for_credit(uint64_t generation, uint32_t id, size_t n);
  void poll_acks();  // GTK thread: asks the page for acknowledgements as soon as it has some
  bool wants_poll() const;  // holding m_
  bool may_evaluate() const;  // holding m_
  void apply_acks(std::string_view text);  // holding m_
  void offer_ring();  // GTK thread

  static constexpr size_t kBatchBytes = 4 << 20;
  static constexpr int kMaxInFlight = 4;
  static constexpr int kSmallInFlight = 4;
  static constexpr size_t kSmallBatch = 4 << 10;
  static constexpr size_t kChannelWindow = 2048 << 10;
  static constexpr size_t kSliceBytes = 128 << 10;
  // A page that acknowledges nothing for this long has lost track; its channel's count starts over.
  static constexpr std::chrono::milliseconds kAckWait{2000};
  // The ring, and its largest message: a larger one goes as Base64.
  static constexpr size_t kRingBytes = 8 << 20;
  static constexpr size_t kRingLargest = kRingBytes / 4;
  // How long a watch_open call keeps the page asked for closed channels.
  static constexpr std::chrono::milliseconds kWatchHold{1000};

  mutable std::mutex m_;
  WebKitWebView* view_;  // touched on the GTK thread only
  bool alive_ = true;
  uint64_t generation_ = 0;
  struct Queued {
    std::string call;  // a script call, or the bytes themselves where `raw`
    uint32_t channel;
    bool raw = false;
  };
  std::deque<Queued> pending_;
  bool scheduled_ = false;
  int in_flight_ = 0;
  std::map<std::string, int, std::less<>> listeners_;
  std::unordered_map<uint32_t, size_t> unacked_;
  std::unordered_set<uint32_t> closed_;  // channels the current document closed
  std::condition_variable acked_;
  int waiting_ = 0;
  std::chrono::steady_clock::time_point watched_until_{};
  bool polling_ = false;

  // The ring's memory is written on the GTK thread only; its spans and the flag are kept under m_.
  int ring_fd_ = -1;
  uint8_t* ring_ = nullptr;
  bool ring_ready_ = false;
  RingSpans ring_spans_{kRingBytes};
  uint64_t evaluations_ = 0;
};

// The channel sink of one document: it dies with that document.
class DocumentSink : public ipc::ChannelSink {
 public:
  DocumentSink(std::shared_ptr<ViewPipe> pipe, uint64_t generation) : pipe_(std::move(pipe)), generation_(generation) {}
  bool send_bytes(uint32_t id, std::span<const uint8_t> bytes) override { return pipe_->send_bytes(generation_, id, bytes); }
  bool send_json(uint32_t id, const ipc::json& value) override { return pipe_->send_json(generation_, id, value); }
  bool send_bytes_batch(uint32_t id, std::span<const std::string> messages) override {
    return pipe_->send_bytes_batch(generation_, id, messages);
  }
  bool send_json_text(uint32_t id, std::string_view json_text) override {
    return pipe_->send_json_text(generation_, id, json_text);
  }
  bool is_open(uint32_t id) override { return pipe_->watch_open(generation_, id); }
  ViewPipe& pipe() const { return *pipe_; }
  uint64_t generation() const { return generation_; }

 private:
  std::shared_ptr<ViewPipe> pipe_;
  uint64_t generation_;
};

// One command posted by a page, read off the scheme request on the GTK thread.
struct PostedCall {
  std::string command;
  std::string origin;
  std::string token;
  std::string method;
  std::string content_type;
  ipc::Headers headers;  // lower-case names, without the token
};
PostedCall read_posted_call(WebKitURISchemeRequest* request);
// Reads the request body without blocking the GTK thread; done runs there with the whole body.
void read_posted_body(WebKitURISchemeRequest* request, std::function<void(std::vector<uint8_t>)> done);

// The command name of an ipc://localhost/<command> path.
std::string command_from_path(std::string_view path);

// The answer path of one page call, by the way the page made it. Whatever thread answers, the page
// gets the answer on the GTK thread, and the call stays referenced until then.
// A scheme request: 200 with the JSON value, or 400 with the failure text.
ipc::Responder scheme_responder(WebKitURISchemeRequest* request);
// A script message: the text "1" and the JSON value, or "0" and the failure text.
ipc::Responder script_responder(WebKitScriptMessageReply* reply, JSCContext* context);
// A scheme request refused before it became a call (the sender checks).
void finish_refusal(WebKitURISchemeRequest* request, int status, const std::string& text);

}  // namespace vorn::webview
