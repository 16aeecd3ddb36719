/*
 * Implements the shared test helpers: temporary folders made with mkdtemp and removed on
 * destruction, guards that restore an environment variable or the working directory, an AnswerBox
 * that a responder fills and a test waits on, and a RecordingSink that appends channel messages
 * and events under one mutex and wakes waiters. call and submit both build a request whose
 * responder points at a local AnswerBox, hand it to the dispatcher, and block for at most 120
 * seconds for the answer.
 */
#include "support/helpers.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "lib/dispatch.hpp"

namespace vorn::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why it is given the string's own writable
  // buffer.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical from the start so tests can compare with canonicalised answers.
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first so folders a test made unreadable can still be removed.
  // The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& rel, const std::string& content) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned. Binary mode keeps the bytes exactly as given.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::filesystem::path TempDir::mkdir(const std::string& rel) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p);
  return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // An unset variable leaves old_ empty, so the destructor unsets it again instead of setting it
  // to an empty string.
  if (const char* v = ::getenv(name_.c_str())) old_ = v;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// The old directory is saved in the initialiser, before the change; the destructor returns to it
// without throwing if that fails.
ScopedCwd::ScopedCwd(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(p);
}
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

ipc::Responder AnswerBox::responder() {
  // The responder keeps this box's address, so the box has to outlive any answer delivered through
  // it. Each answer replaces the stored one and wakes all waiters.
  return ipc::Responder([this](ipc::Answer a) {
    std::lock_guard lock(m_);
    answer_ = std::move(a);
    cv_.notify_all();
  });
}

std::optional<ipc::Answer> AnswerBox::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  // The predicate guards against spurious wakeups. On timeout whatever is stored, possibly
  // nothing, is returned.
  cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
  return answer_;
}

bool RecordingSink::send_bytes(uint32_t id, std::span<const uint8_t> bytes) {
  std::lock_guard lock(m_);
  // A sink marked closed drops the message and answers false, as a send to a gone page would.
  if (closed) return false;
  messages_.push_back({id, std::string(bytes.begin(), bytes.end()), std::nullopt});
  cv_.notify_all();
  return true;
}

bool RecordingSink::send_json(uint32_t id, const ipc::json& value) {
  std::lock_guard lock(m_);
  if (closed) return false;
  messages_.push_back({id, std::nullopt, value});
  cv_.notify_all();
  return true;
}

void RecordingSink::emit(std::string_view event, const ipc::json& payload) {
  std::lock_guard lock(m_);
  events_.push_back({std::string(event), payload});
  cv_.notify_all();
}

std::vector<RecordingSink::Message> RecordingSink::messages() {
  std::lock_guard lock(m_);
  return messages_;
}

std::vector<RecordingSink::Event> RecordingSink::events() {
  std::lock_guard lock(m_);
  return events_;
}

bool RecordingSink::wait_for(const std::function<bool(const std::vector<Message>&)>& pred,
                             std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  // pred runs under the lock on the live vector; the result is pred's value when the wait ends,
  // whether it holds or the time runs out.
  return cv_.wait_for(lock, limit, [&] { return pred(messages_); });
}

bool RecordingSink::wait_for_event(const std::function<bool(const std::vector<Event>&)>& pred,
                                   std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, limit, [&] { return pred(events_); });
}

static ipc::Request make_request(ipc::App& app, const std::string& command, const ipc::json& args,
                                 std::shared_ptr<ipc::ChannelSink> channels, AnswerBox& box) {
  ipc::Request req;
  req.command = command;
  req.payload = args;
  req.app = &app;
  req.channels = std::move(channels);
  req.window_label = "main";
  req.responder = box.responder();
  return req;
}

ipc::Answer call(ipc::App& app, const std::string& command, const ipc::json& args,
                 std::shared_ptr<ipc::ChannelSink> channels) {
  AnswerBox box;
  // A false return from dispatch_command means no handler matched the name, and it is answered
  // with the same not-found text.
  if (!lib::dispatch_command(make_request(app, command, args, std::move(channels), box)))
    return {false, "Command " + command + " not found"};
  // 120 seconds is longer than any time limit the tests set, so a missing answer shows up as "<no
  // answer>" instead of a hang.
  auto a = box.wait(std::chrono::seconds(120));
  if (!a) return {false, "<no answer>"};
  return *a;
}

ipc::Answer submit(ipc::App& app, const std::string& command, const ipc::json& args) {
  AnswerBox box;
  // Goes through the submit lanes with no channel sink, and does not check whether the command
  // exists.
  lib::submit(make_request(app, command, args, nullptr, box));
  auto a = box.wait(std::chrono::seconds(120));
  if (!a) return {false, "<no answer>"};
  return *a;
}

}  // namespace vorn::test
