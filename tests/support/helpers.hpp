#pragma once
// Shared test helpers: temporary folders, environment overrides, recording responders and sinks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatch.hpp"
#include "support/ipc.hpp"

namespace vorn::test {

// A fresh folder under the system temp dir, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
  // Writes a file (parents created) and answers its path.
  std::filesystem::path write(const std::string& rel, const std::string& content) const;
  std::filesystem::path mkdir(const std::string& rel) const;

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& p);
  ~ScopedCwd();

 private:
  std::filesystem::path old_;
};

// The test binaries ignore SIGPIPE; the program does not. A case that proves a write to a closed
// pipe or socket cannot end the program puts the default back for its scope.
class DefaultSigpipe {
 public:
  DefaultSigpipe() : old_(std::signal(SIGPIPE, SIG_DFL)) {}
  ~DefaultSigpipe() { std::signal(SIGPIPE, old_); }
  DefaultSigpipe(const DefaultSigpipe&) = delete;
  DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;

 private:
  void (*old_)(int);
};

// Collects the one answer of a request and lets a test wait for it.
class AnswerBox {
 public:
  ipc::Responder responder();
  // Waits up to the limit; nullopt when nothing came.
  std::optional<ipc::Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<ipc::Answer> answer_;
};

// Records channel messages and events.
class RecordingSink : public ipc::ChannelSink, public ipc::EventSink {
 public:
  struct Message {
    uint32_t channel;
    std::optional<std::string> bytes;
    std::optional<ipc::json> value;
  };
  struct Event {
    std::string name;
    ipc::json payload;
  };
  bool send_bytes(uint32_t id, std::span<const uint8_t> bytes) override;
  bool send_json(uint32_t id, const ipc::json& value) override;
  bool is_open(uint32_t) override { return !closed; }
  void emit(std::string_view event, const ipc::json& payload) override;
  std::vector<Message> messages();
  std::vector<Event> events();
  // Waits until pred holds over the messages so far.
  bool wait_for(const std::function<bool(const std::vector<Message>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool wait_for_event(const std::function<bool(const std::vector<Event>&)>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::atomic<bool> closed{false};  // when set, sends answer false as a gone page does

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
  std::vector<Event> events_;
};

// Builds a JSON request for the app and runs it through the dispatcher; answers what came back.
ipc::Answer call(ipc::App& app, const std::string& command, const ipc::json& args,
                 std::shared_ptr<ipc::ChannelSink> channels = nullptr);
// Same as call(), through the lanes the window thread uses.
ipc::Answer submit(ipc::App& app, const std::string& command, const ipc::json& args);

// A shell's command sink in front of the program's dispatcher: `take` sees each page command first
// and answers true for those it answered itself.
class InterceptingSink final : public webview::CommandSink {
 public:
  explicit InterceptingSink(std::function<bool(ipc::Request&)> take) : take_(std::move(take)) {}
  void submit(ipc::Request req) override {
    if (take_(req)) return;
    dispatcher_.submit(std::move(req));
  }
  void schedule(ipc::Mode mode, ipc::Request req, ipc::Body body) override {
    dispatcher_.schedule(mode, std::move(req), std::move(body));
  }

 private:
  std::function<bool(ipc::Request&)> take_;
  lib::Dispatcher dispatcher_;
};

}  // namespace vorn::test
