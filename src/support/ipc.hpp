#pragma once
// The IPC request record, its one-shot responder, callback channels, managed state, events,
// and the argument decoders with their exact failure texts.
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "support/fatal.hpp"
#include "support/result.hpp"

namespace vorn::webview {
class WindowHost;
}

namespace vorn::ipc {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// One answer: JSON text on success, the failure text otherwise.
struct Answer {
  bool ok = false;
  std::string body;
};

// The answer path back to the caller; answers at most once, whoever holds a copy.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Answer)> fn)
      : fn_(std::make_shared<std::function<void(Answer)>>(std::move(fn))), done_(std::make_shared<std::atomic<bool>>(false)) {}
  void respond(Answer a) const {
    if (!fn_ || done_->exchange(true)) return;
    (*fn_)(std::move(a));
  }
  void resolve_text(std::string json_text) const { respond({true, std::move(json_text)}); }
  void reject(std::string text) const { respond({false, std::move(text)}); }
  bool answered() const { return done_ && done_->load(); }

 private:
  std::shared_ptr<std::function<void(Answer)>> fn_;
  std::shared_ptr<std::atomic<bool>> done_;
};

// A command's success value as JSON text. Commands that write their own JSON hand it over with raw().
struct JsonText {
  std::string text;
  JsonText(std::nullptr_t) : text("null") {}
  JsonText(const json& j) : text(j.dump()) {}
  JsonText(const ordered_json& j) : text(j.dump()) {}
  static JsonText raw(std::string t) {
    JsonText j(nullptr);
    j.text = std::move(t);
    return j;
  }
};
using Reply = Result<JsonText>;

// Where a web view's callback channels deliver. Answers false once the page or listener is gone.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual bool send_bytes(uint32_t channel_id, std::span<const uint8_t> bytes) = 0;
  virtual bool send_json(uint32_t channel_id, const json& value) = 0;
  // Several byte messages, each delivered as a message of its own, in order. Sinks that can take
  // them in one go override this; false once the page or listener is gone.
  virtual bool send_bytes_batch(uint32_t channel_id, std::span<const std::string> messages) {
    for (const auto& m : messages)
      if (!send_bytes(channel_id, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m.data()), m.size())))
        return false;
    return true;
  }
  // A JSON message already written as compact text. Sinks that deliver text override this to skip the parse.
  virtual bool send_json_text(uint32_t channel_id, std::string_view json_text) {
    return send_json(channel_id, json::parse(json_text));
  }
  // False once the page or listener is gone: a long wait can notice a closed channel without sending.
  virtual bool is_open(uint32_t channel_id) {
    (void)channel_id;
    return true;
  }
};

class Channel {
 public:
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  Channel() = default;
  Channel(std::shared_ptr<ChannelSink> sink, uint32_t id) : sink_(std::move(sink)), id_(id) {}
  bool send(std::span<const uint8_t> bytes) const { return sink_ && sink_->send_bytes(id_, bytes); }
  bool send(std::string_view bytes) const {
    return send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  bool send(const json& value) const { return sink_ && sink_->send_json(id_, value); }
  bool send_batch(std::span<const std::string> messages) const { return sink_ && sink_->send_bytes_batch(id_, messages); }
  bool send_json_text(std::string_view json_text) const { return sink_ && sink_->send_json_text(id_, json_text); }
  bool is_open() const { return sink_ && sink_->is_open(id_); }
  uint32_t id() const { return id_; }

 private:
  std::shared_ptr<ChannelSink> sink_;
  uint32_t id_ = 0;
};

// Broadcast of events to every window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json& payload) = 0;
};

// One value per type, registered at start-up and handed to commands by type.
// Each state type names itself with `static constexpr std::string_view kTypeName`.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_);
    if (!map_.emplace(std::type_index(typeid(T)), std::move(value)).second)
      fatal("state for type '" + std::string(T::kTypeName) + "' is already being managed");
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(m_);
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

// The application handle that commands receive: managed state, event broadcast, the window host.
class App {
 public:
  StateRegistry& states() { return states_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.try_get<T>();
  }
  // Fetches a state that start-up always registers; its absence is an invariant failure.
  template <class T>
  T& must_state() const {
    auto s = states_.try_get<T>();
    if (!s) fatal("state() called before manage() for " + std::string(T::kTypeName));
    return *s;
  }
  void set_event_sink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(m_);
    events_ = std::move(sink);
  }
  // Failures of emission are ignored by every caller.
  void emit(std::string_view event, const json& payload) {
    std::shared_ptr<EventSink> sink;
    {
      std::lock_guard lock(m_);
      sink = events_;
    }
    if (sink) sink->emit(event, payload);
  }
  webview::WindowHost* windows = nullptr;

 private:
  mutable std::mutex m_;
  std::shared_ptr<EventSink> events_;
  // Declared last so it is destroyed first: threads that states own may still emit until they end.
  StateRegistry states_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;  // names in lower case

struct Request {
  std::string command;
  std::variant<json, std::vector<uint8_t>> payload = json::object();
  Headers headers;
  App* app = nullptr;
  std::shared_ptr<ChannelSink> channels;  // of the calling web view
  std::string window_label;               // of the calling window
  Responder responder;

  bool is_raw() const { return payload.index() == 1; }
  const std::vector<uint8_t>& raw_body() const { return std::get<1>(payload); }
  const json* args() const { return payload.index() == 0 ? &std::get<0>(payload) : nullptr; }
  std::optional<std::string_view> header(std::string_view name) const;
};

// A decoding failure; its text is the whole answer.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);
// serde-style descriptions of JSON values and mismatches.
std::string describe_json(const json& v);
std::string invalid_type(const json& found, std::string_view expected);

// Decoders of named arguments. Each throws ArgError with the full answer text.
class Args {
 public:
  explicit Args(const Request& req) : req_(req) {}

  // The raw value of a key: nullptr when absent or null. Throws on a bytes payload.
  const json* get(std::string_view key) const;
  // As get(), but a required key that is absent throws the missing-key text; null is returned as is.
  const json& require(std::string_view key) const;

  std::string str(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  uint16_t u16(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  uint64_t u64(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;
  std::optional<uint64_t> opt_count(std::string_view key) const;
  std::vector<std::string> str_list(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_str_list(std::string_view key) const;
  std::optional<std::map<std::string, std::string>> opt_str_map(std::string_view key) const;
  // Texts handed to the system (paths, command lines, program arguments): one holding a NUL byte is
  // refused, since the system would act on the text before it alone.
  std::string os_str(std::string_view key) const;
  std::optional<std::string> opt_os_str(std::string_view key) const;
  std::vector<std::string> os_str_list(std::string_view key) const;
  std::optional<std::vector<uint8_t>> opt_bytes(std::string_view key) const;
  Channel channel(std::string_view key) const;

  template <class T>
  T& state(std::string_view key) const {
    std::shared_ptr<T> s = req_.app ? req_.app->state<T>() : nullptr;
    if (!s)
      throw ArgError("state not managed for field `" + std::string(key) + "` on command `" + req_.command +
                     "`. You must call `.manage()` before using this command");
    return *s;
  }

  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;
  const Request& request() const { return req_; }

 private:
  const Request& req_;
};

// A string argument moved out of the request instead of copied, for large texts passed on whole
// (a message to a language server). Fails as Args::str does.
std::string take_str(Request& req, std::string_view key);

}  // namespace vorn::ipc
