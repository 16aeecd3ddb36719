/*
 * Carries calls from any thread into a web page and answers requests that the page posts. ViewPipe
 * queues each call under its mutex, and a flush on the GTK thread joins the queued calls into one
 * JavaScript evaluation. Channel bytes travel as Base64 inside the script, or, once the page has
 * mapped a shared memory ring, are copied into that ring and named by offset. The page's
 * acknowledgements come back as each evaluation's result or from polls, and give byte channels
 * credit against a per-channel window. A generation number, bumped for each new document, makes
 * calls and answers meant for an old page fail.
 */
#include "webview/bridge.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "support/text.hpp"
#include "webview/main_thread.hpp"
#include "webview/page_ring.hpp"
#include "webview/pages.hpp"

namespace vorn::webview {
namespace {

// Produces compact JSON. Invalid UTF-8 in strings is replaced rather than thrown on, so a value
// always becomes a script.
std::string js_json(const ipc::json& v) { return v.dump(-1, ' ', false, ipc::json::error_handler_t::replace); }

}  // namespace

ViewPipe::~ViewPipe() {
  if (ring_) munmap(ring_, kRingBytes);
  if (ring_fd_ >= 0) ::close(ring_fd_);
}

uint64_t ViewPipe::new_document() {
  // The generation is bumped and the old queue dropped before the ring is offered, so a late offer
  // reply from the old page can no longer mark the ring ready.
  const uint64_t gen = page_gone();
  offer_ring();
  return gen;
}

uint64_t ViewPipe::page_gone() {
  std::lock_guard lock(m_);
  const uint64_t gen = ++generation_;
  pending_.clear();
  listeners_.clear();
  unacked_.clear();
  closed_.clear();
  ring_ready_ = false;
  // Waiters in wait_for_credit wake, find the generation changed and return false.
  acked_.notify_all();
  return gen;
}

bool ViewPipe::ring_ready() const {
  std::lock_guard lock(m_);
  return ring_ready_;
}

void ViewPipe::offer_ring() {
  WebKitWebView* view;
  uint64_t gen;
  {
    std::lock_guard lock(m_);
    if (!alive_ || !view_) return;
    view = view_;
    gen = generation_;
  }
  // The memfd and its mapping are made once, then offered again to every later document.
  if (ring_fd_ < 0) {
    const int fd = memfd_create("vorn-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return;
    // Sealed at its size: a web process that shrank it would fault this one's writes.
    const bool sized = ftruncate(fd, kRingBytes) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
    void* p = sized ? mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (p == MAP_FAILED) {
      ::close(fd);
      return;
    }
    ring_fd_ = fd;
    ring_ = static_cast<uint8_t*>(p);
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  if (g_unix_fd_list_append(fds, ring_fd_, nullptr) < 0) {
    g_object_unref(fds);
    return;
  }
  // The descriptor travels with the message. The page answers "(b)" true once it has mapped it.
  WebKitUserMessage* offer = webkit_user_message_new_with_fd_list(ring::kOffer, g_variant_new("(t)", guint64{kRingBytes}), fds);
  g_object_unref(fds);
  struct Offer {
    std::shared_ptr<ViewPipe> pipe;
    uint64_t generation;
  };
  // A web process without the extension answers with an error: the bytes keep going as Base64.
  webkit_web_view_send_message_to_page(
      view, offer, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // The Offer's shared pointer keeps the pipe alive until this reply. ring_ready_ is set
        // only if the reply comes from the document that was offered the ring.
        std::unique_ptr<Offer> o(static_cast<Offer*>(data));
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        gboolean mapped = FALSE;
        if (reply) {
          GVariant* params = webkit_user_message_get_parameters(reply);
          if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) g_variant_get(params, "(b)", &mapped);
          g_object_unref(reply);
        }
        std::lock_guard lock(o->pipe->m_);
        if (mapped && o->pipe->alive_ && o->generation == o->pipe->generation_) o->pipe->ring_ready_ = true;
      },
      new Offer{shared_from_this(), gen});
}

std::optional<size_t> RingSpans::take(size_t n) {
  // head_ and tail_ count bytes from the start and are never reduced modulo the size. A span never
  // wraps: one that would cross the end starts at the next multiple of size_.
  if (n > size_) return std::nullopt;
  uint64_t at = head_;
  // Example: with size_ 1000, head_ 900, tail_ 500 and n 200, the span moves to 1000. Since 1200 -
  // 500 = 700 fits within 1000, head_ becomes 1200 and offset 0 is answered.
  if (at % size_ + n > size_) at += size_ - at % size_;
  // Fails without moving head_ when the span would reach bytes that an unanswered evaluation still
  // holds.
  if (at + n - tail_ > size_) return std::nullopt;
  head_ = at + n;
  return static_cast<size_t>(at % size_);
}

void RingSpans::hold(uint64_t evaluation) {
  // Records where this evaluation's bytes end, but only if head_ has moved since the last record,
  // or past tail_ when nothing is held. An evaluation that took no ring bytes records nothing.
  if (held_.empty() ? head_ != tail_ : held_.back().end != head_) held_.push_back({evaluation, head_});
}

void RingSpans::release(uint64_t evaluation) {
  for (auto& h : held_)
    if (h.evaluation == evaluation) h.done = true;
  // tail_ advances only over a prefix of finished evaluations, so an early answer keeps its bytes
  // held until the earlier evaluations finish too.
  while (!held_.empty() && held_.front().done) {
    tail_ = held_.front().end;
    held_.pop_front();
  }
}

void ViewPipe::close() {
  std::lock_guard lock(m_);
  // After close no call passes the alive_ check, so every enqueue, credit wait and offer reply is
  // refused.
  alive_ = false;
  view_ = nullptr;
  pending_.clear();
  listeners_.clear();
  unacked_.clear();
  closed_.clear();
  acked_.notify_all();
}

uint64_t ViewPipe::generation() const {
  std::lock_guard lock(m_);
  return generation_;
}

bool ViewPipe::enqueue(uint64_t generation, std::string call, uint32_t channel, bool raw) {
  std::vector<std::string> calls;
  calls.push_back(std::move(call));
  return enqueue_all(generation, std::move(calls), channel, raw);
}

bool ViewPipe::enqueue_all(uint64_t generation, std::vector<std::string> calls, uint32_t channel, bool raw) {
  bool schedule = false;
  {
    std::lock_guard lock(m_);
    // Calls for an older document are refused; false tells the sender the page is gone.
    if (!alive_ || generation != generation_) return false;
    for (auto& call : calls) {
      // A small byte message of a channel with nothing queued (a key's echo after a quiet spell)
      // goes ahead of the large slices other byte channels have queued; it never passes a JSON
      // message, an event or a call of its own channel, so every channel keeps its order.
      auto at = pending_.end();
      // Counts as bulk: another byte channel's message larger than a small batch.
      const auto bulk = [&](const Queued& q) { return q.channel != 0 && q.channel != channel && q.call.size() > kSmallBatch; };
      if (channel != 0 && call.size() <= kSmallBatch &&
          std::none_of(pending_.begin(), pending_.end(), [&](const Queued& q) { return q.channel == channel; }))
        while (at != pending_.begin() && bulk(*std::prev(at))) --at;
      pending_.insert(at, Queued{std::move(call), channel, raw});
    }
    // Only one flush is scheduled at a time. When evaluations are at their limit, the answer
    // callback schedules the next flush.
    if (!scheduled_ && may_evaluate()) {
      scheduled_ = true;
      schedule = true;
    }
  }
  if (schedule) post_main([self = shared_from_this()] { self->flush(); });
  return true;
}

namespace {

std::string byte_call(uint32_t id, std::span<const uint8_t> bytes) {
  std::string call;
  call.reserve((bytes.size() + 2) / 3 * 4 + 32);
  call += "R.c(";
  call += std::to_string(id);
  call += ",\"";
  text::base64_encode_to(call, bytes);
  call += "\");";
  return call;
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

bool ViewPipe::send_bytes(uint64_t generation, uint32_t id, std::span<const uint8_t> bytes) {
  if (!is_open(generation, id)) return false;
  // A large batch goes as several messages, each waiting for its credit, so another channel's
  // message never queues behind more than a slice of it.
  do {
    const auto slice = bytes.first(std::min(bytes.size(), kSliceBytes));
    bytes = bytes.subspan(slice.size());
    // Raw is chosen per slice. If the ring is not ready when flush takes the slice, flush encodes
    // it as Base64 then.
    const bool raw = ring_ready();
    std::string call = raw ? std::string(reinterpret_cast<const char*>(slice.data()), slice.size()) : byte_call(id, slice);
    // No waiting on the GTK thread: the acknowledgement polls and evaluation answers that release
    // credit run there.
    if (!on_main_thread() && !wait_for_credit(generation, id, slice.size())) return false;
    if (!enqueue(generation, std::move(call), id, raw)) return false;
  } while (!bytes.empty());
  return true;
}

bool ViewPipe::send_bytes_batch(uint64_t generation, uint32_t id, std::span<const std::string> messages) {
  // Each message is one call however large (the page must get it whole, unlike a byte stream's
  // slices); up to a slice's worth of small ones share one credit wait and one queueing.
  while (!messages.empty()) {
    // The first message is always taken, however large. More join while the total stays within
    // kSliceBytes. With a 64 KiB slice, messages of 40, 30 and 10 KiB go as two groups: 40, then
    // 30 + 10.
    size_t n = 0, bytes = 0;
    do {
      bytes += messages[n++].size();
    } while (n < messages.size() && bytes + messages[n].size() <= kSliceBytes);
    const bool raw = ring_ready();
    std::vector<std::string> calls;
    calls.reserve(n);
    for (size_t i = 0; i < n; ++i) calls.push_back(raw ? messages[i] : byte_call(id, bytes_of(messages[i])));
    if (!on_main_thread() && !wait_for_credit(generation, id, bytes)) return false;
    if (!enqueue_all(generation, std::move(calls), id, raw)) return false;
    messages = messages.subspan(n);
  }
  return true;
}

bool ViewPipe::wait_for_credit(uint64_t generation, uint32_t id, size_t n) {
  std::unique_lock lock(m_);
  // One deadline covers every round of waiting.
  const auto deadline = std::chrono::steady_clock::now() + kAckWait;
  for (;;) {
    if (!alive_ || generation != generation_ || closed_.contains(id)) return false;
    auto it = unacked_.find(id);
    // A channel with nothing outstanding, or with less than kChannelWindow bytes outstanding, may
    // send now.
    if (it == unacked_.end() || it->second < kChannelWindow) break;
    if (!polling_) {
      polling_ = true;
      // The poll is posted to the GTK thread. waiting_ makes wants_poll keep polling while this
      // sender waits.
      post_main([self = shared_from_this()] { self->poll_acks(); });
    }
    ++waiting_;
    const bool timed_out = acked_.wait_until(lock, deadline) == std::cv_status::timeout;
    --waiting_;
    // After kAckWait without credit, the channel's outstanding count is forgotten and the send
    // goes on instead of stalling.
    if (timed_out) {
      unacked_.erase(id);
      break;
    }
  }
  // Credit is charged before queueing, so outstanding bytes can pass kChannelWindow by up to one
  // message.
  unacked_[id] += n;
  return true;
}

// "id n,id n": bytes of each channel that the page has taken in since it last said; "id c": the
// page closed that channel.
void ViewPipe::apply_acks(std::string_view text) {
  // Both callers hold m_ when calling this.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t space = item.find(' ');
    // Items without a space are skipped, as are items whose id or count is not a number.
    if (space == std::string_view::npos) continue;
    uint32_t id = 0;
    uint64_t n = 0;
    if (std::from_chars(item.data(), item.data() + space, id).ec != std::errc{}) continue;
    if (item.substr(space + 1) == "c") {
      closed_.insert(id);
      unacked_.erase(id);
      continue;
    }
    if (std::from_chars(item.data() + space + 1, item.data() + item.size(), n).ec != std::errc{}) continue;
    auto it = unacked_.find(id);
    // Acknowledgements for a channel with nothing outstanding are dropped.
    if (it == unacked_.end()) continue;
    // Example: with 500 bytes outstanding, "3 200" leaves 300, while "3 600" clears the entry.
    if (n >= it->second)
      unacked_.erase(it);
    else
      it->second -= static_cast<size_t>(n);
  }
  acked_.notify_all();
}

namespace {

// The text a script answered (its acknowledgements), releasing the value and the error.
std::string take_answer(JSCValue* v, GError* error) {
  // A non-string answer, such as null from a page without the receiver or an error, gives an empty
  // string. Callers treat that as no acknowledgements.
  std::string out;
  if (v && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s ? s : "";
    g_free(s);
  }
  if (v) g_object_unref(v);
  if (error) g_error_free(error);
  return out;
}

// Serves as the callback data of one evaluation or poll. Its shared pointer keeps the pipe alive
// until the answer arrives.
struct Evaluation {
  std::shared_ptr<ViewPipe> pipe;
  uint64_t generation;
  uint64_t evaluation = 0;  // 0: a poll
};

}  // namespace

// A few small deliveries (a key's echo, a prompt) need not wait for the evaluations in flight to
// answer: the web process runs them in order right after those, a round trip sooner.
bool ViewPipe::may_evaluate() const {
  // Requires m_ held. Up to kMaxInFlight evaluations may be outstanding, plus kSmallInFlight more
  // when the next queued call is small.
  return in_flight_ < kMaxInFlight || (in_flight_ < kMaxInFlight + kSmallInFlight && !pending_.empty() &&
                                       pending_.front().call.size() <= kSmallBatch);
}

// Polls continue while any sender waits for credit, or until kWatchHold after the last watch_open.
bool ViewPipe::wants_poll() const { return waiting_ > 0 || std::chrono::steady_clock::now() < watched_until_; }

void ViewPipe::poll_acks() {
  WebKitWebView* view;
  uint64_t gen;
  {
    std::lock_guard lock(m_);
    // Clearing polling_ lets the next wait or watch start a new poll.
    if (!alive_ || !view_ || !wants_poll()) {
      polling_ = false;
      return;
    }
    view = view_;
    gen = generation_;
  }
  // The page's R.w yields the acknowledgements. The script answers null when the receiver is
  // missing.
  static constexpr std::string_view kScript = "const R = window.__VORN_RX__; return R && R.w ? await R.w() : null;";
  webkit_web_view_call_async_javascript_function(
      view, kScript.data(), static_cast<gssize>(kScript.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Evaluation> poll(static_cast<Evaluation*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        const std::string acks = take_answer(v, error);
        ViewPipe& pipe = *poll->pipe;
        bool again = false;
        {
          std::lock_guard lock(pipe.m_);
          pipe.polling_ = false;
          // Answers from an older document are ignored, and an empty answer ends polling.
          if (poll->generation == pipe.generation_ && !acks.empty()) {
            pipe.apply_acks(acks);
            // Senders still waiting or watching get the next acknowledgements as soon as the page
            // has them. An empty answer ends the polls; the next wait starts them again.
            again = pipe.wants_poll();
            pipe.polling_ = again;
          }
        }
        // The next poll starts straight from this callback, without a post.
        if (again) pipe.poll_acks();
      },
      new Evaluation{shared_from_this(), gen});
}

bool ViewPipe::send_json(uint64_t generation, uint32_t id, const ipc::json& value) {
  if (!is_open(generation, id)) return false;
  // JSON goes inline in the script, never through the ring and never charged against credit.
  return enqueue(generation, "R.j(" + std::to_string(id) + "," + js_json(value) + ");");
}

bool ViewPipe::send_json_text(uint64_t generation, uint32_t id, std::string_view json_text) {
  if (!is_open(generation, id)) return false;
  std::string call;
  call.reserve(json_text.size() + 24);
  call += "R.j(";
  call += std::to_string(id);
  call += ',';
  // json_text is pasted into the script unchanged, so it must already be a JSON value.
  call += json_text;
  call += ");";
  return enqueue(generation, std::move(call));
}

bool ViewPipe::is_current(uint64_t generation) const {
  std::lock_guard lock(m_);
  return alive_ && generation == generation_;
}

bool ViewPipe::is_open(uint64_t generation, uint32_t id) const {
  std::lock_guard lock(m_);
  return alive_ && generation == generation_ && !closed_.contains(id);
}

bool ViewPipe::watch_open(uint64_t generation, uint32_t id) {
  bool start = false;
  {
    std::lock_guard lock(m_);
    if (!alive_ || generation != generation_ || closed_.contains(id)) return false;
    // Polling is extended for kWatchHold, so a channel close from the page is seen even when no
    // sender waits.
    watched_until_ = std::chrono::steady_clock::now() + kWatchHold;
    if (!polling_) {
      polling_ = true;
      start = true;
    }
  }
  if (start) post_main([self = shared_from_this()] { self->poll_acks(); });
  return true;
}

void ViewPipe::deliver_event(std::string_view event, const ipc::json& payload) {
  uint64_t gen;
  {
    std::lock_guard lock(m_);
    auto it = listeners_.find(event);
    // Events no page listener wants are dropped before they are formatted.
    if (it == listeners_.end() || it->second <= 0) return;
    gen = generation_;
  }
  enqueue(gen, "R.e(" + js_json(std::string(event)) + "," + js_json(payload) + ");");
}

void ViewPipe::listen(uint64_t generation, const std::string& event) {
  std::lock_guard lock(m_);
  // Listens are counted per event. Calls from an older document change nothing.
  if (generation == generation_) ++listeners_[event];
}

void ViewPipe::unlisten(uint64_t generation, const std::string& event) {
  std::lock_guard lock(m_);
  if (generation != generation_) return;
  auto it = listeners_.find(event);
  if (it != listeners_.end() && --it->second <= 0) listeners_.erase(it);
}

bool ViewPipe::listens(const std::string& event) const {
  std::lock_guard lock(m_);
  auto it = listeners_.find(event);
  return it != listeners_.end() && it->second > 0;
}

void ViewPipe::flush() {
  std::string script;
  WebKitWebView* view;
  uint64_t gen, evaluation;
  {
    std::lock_guard lock(m_);
    // Cleared first, so a call enqueued from now on schedules another flush.
    scheduled_ = false;
    if (!alive_ || !view_ || pending_.empty() || !may_evaluate()) return;
    view = view_;
    script = "(R=>{if(!R)return;";
    // Past the usual evaluations in flight, only small deliveries go.
    const size_t limit = in_flight_ < kMaxInFlight ? kBatchBytes : kSmallBatch;
    const size_t start = script.size();
    // The first call always goes, even past the limit. Later calls join only while the script
    // stays within it.
    while (!pending_.empty() && (script.size() == start || script.size() + pending_.front().call.size() <= start + limit)) {
      Queued& q = pending_.front();
      if (!q.raw) {
        script += q.call;
      } else if (!ring_ready_ || q.call.size() > kRingLargest) {
        // Without a ready ring, or for a call larger than kRingLargest, the bytes go as Base64 in
        // the script.
        script += byte_call(q.channel, bytes_of(q.call));
      } else {
        // Full ring: the rest waits for the evaluations in flight to answer.
        const auto at = ring_spans_.take(q.call.size());
        if (!at) break;
        // The page reads the bytes back through ring::kFunction, using the offset and length.
        std::memcpy(ring_ + *at, q.call.data(), q.call.size());
        script += "R.b(" + std::to_string(q.channel) + "," + ring::kFunction + "(" + std::to_string(*at) + "," +
                  std::to_string(q.call.size()) + "));";
      }
      pending_.pop_front();
    }
    // Nothing was taken because the first raw call found the ring full. An evaluation in flight
    // holds that space, and its answer releases it and flushes again.
    if (script.size() == start) return;
    evaluation = ++evaluations_;
    // This batch's ring bytes stay reserved until its answer releases them.
    ring_spans_.hold(evaluation);
    // The script's value is the page's acknowledgements from R.a.
    script += "return R.a&&R.a();})(window.__VORN_RX__)";
    ++in_flight_;
    gen = generation_;
  }
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Evaluation> batch(static_cast<Evaluation*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        const std::string acks = take_answer(v, error);
        ViewPipe& pipe = *batch->pipe;
        bool again = false;
        {
          std::lock_guard lock(pipe.m_);
          // Every answer, even one for an old document, frees its evaluation slot and its ring
          // span.
          --pipe.in_flight_;
          pipe.ring_spans_.release(batch->evaluation);
          if (batch->generation == pipe.generation_ && !acks.empty()) pipe.apply_acks(acks);
          if (!pipe.scheduled_ && !pipe.pending_.empty() && pipe.alive_) {
            pipe.scheduled_ = true;
            again = true;
          }
        }
        // This callback runs on the GTK thread, so the next batch goes out directly.
        if (again) pipe.flush();
      },
      new Evaluation{shared_from_this(), gen, evaluation});
  // Keep further evaluations queued behind the first so the web process never idles between batches.
  bool again = false;
  {
    std::lock_guard lock(m_);
    if (!scheduled_ && !pending_.empty() && may_evaluate()) {
      scheduled_ = true;
      again = true;
    }
  }
  // A second evaluation is queued behind this one when the limits allow, so batches pipeline.
  if (again) post_main([s = shared_from_this()] { s->flush(); });
}

std::string command_from_path(std::string_view path) {
  // One leading slash is dropped and percent escapes are decoded. A null result from GLib gives an
  // empty command.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  gchar* un = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  std::string out = un ? un : "";
  g_free(un);
  return out;
}

PostedCall read_posted_call(WebKitURISchemeRequest* request) {
  PostedCall c;
  c.method = webkit_uri_scheme_request_get_http_method(request) ?: "";
  c.command = command_from_path(webkit_uri_scheme_request_get_path(request) ?: "");
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    const char* name;
    const char* value;
    soup_message_headers_iter_init(&it, h);
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      // Header names are matched without regard to case. Later duplicates of origin, token or
      // content type replace earlier ones.
      std::string n = text::to_lower_ascii(name);
      if (n == "origin")
        c.origin = value;
      else if (n == "x-vorn-token")
        c.token = value;
      else if (n == "content-type")
        c.content_type = value;
      else if (n.rfind("x-", 0) == 0)
        c.headers.emplace_back(std::move(n), value);
    }
  }
  return c;
}

void read_posted_body(WebKitURISchemeRequest* request, std::function<void(std::vector<uint8_t>)> done) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    // A request with no body counts as having an empty one.
    done({});
    return;
  }
  // The body may still be arriving from the web process: splice it into memory asynchronously.
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  // The callback lives on the heap until the splice callback takes and deletes it.
  auto* cb = new std::function<void(std::vector<uint8_t>)>(std::move(done));
  g_output_stream_splice_async(
      sink, body, GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(std::vector<uint8_t>)>> fn(
            static_cast<std::function<void(std::vector<uint8_t>)>*>(data));
        auto* out = G_MEMORY_OUTPUT_STREAM(src);
        // The splice result is not checked; the callback gets whatever bytes reached the sink.
        g_output_stream_splice_finish(G_OUTPUT_STREAM(src), res, nullptr);
        const auto* p = static_cast<const uint8_t*>(g_memory_output_stream_get_data(out));
        std::vector<uint8_t> bytes(p, p + g_memory_output_stream_get_data_size(out));
        g_object_unref(src);
        (*fn)(std::move(bytes));
      },
      cb);
  g_object_unref(body);
}

namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, const char* type, std::string body) {
  // The body moves to the heap, and the GBytes frees it when its last reference goes.
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every answer allows kOrigin and tells the page not to store it.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

namespace {

// An answer given on the GTK thread (a command that runs there, a refusal) goes to the page at once
// instead of a loop turn later, unless work posted to that thread before it still waits (a
// channel's delivery among it): an answer keeps its place behind what was posted before it.
ipc::Responder answer_on_main(std::function<void(const ipc::Answer&)> deliver) {
  // The deliver function sits behind a shared pointer, so every copy of the responder calls the
  // same one.
  return ipc::Responder([deliver = std::make_shared<std::function<void(const ipc::Answer&)>>(std::move(deliver))](
                            ipc::Answer a) { run_or_post_main([deliver, a = std::move(a)] { (*deliver)(a); }); });
}

}  // namespace

ipc::Responder scheme_responder(WebKitURISchemeRequest* request) {
  // The request is kept alive until the answer finishes it.
  g_object_ref(request);
  return answer_on_main([request](const ipc::Answer& a) {
    // Success goes out as JSON with status 200, failure as plain text with status 400.
    if (a.ok)
      finish(request, 200, "OK", "application/json", a.body);
    else
      finish(request, 400, "Bad Request", "text/plain; charset=utf-8", a.body);
    g_object_unref(request);
  });
}

ipc::Responder script_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return answer_on_main([reply, context](const ipc::Answer& a) {
    // The page gets one string: "1" for success or "0" for failure, followed by the body.
    const std::string out = (a.ok ? "1" : "0") + a.body;
    GBytes* bytes = g_bytes_new(out.data(), out.size());
    JSCValue* v = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void finish_refusal(WebKitURISchemeRequest* request, int status, const std::string& text) {
  // Any status other than 403 carries the reason "Bad Request".
  finish(request, status, status == 403 ? "Forbidden" : "Bad Request", "text/plain; charset=utf-8", text);
}

}  // namespace vorn::webview
