/*
 * Builds the bench that every terminal-session test runs against: HOME, the XDG directories,
 * HISTFILE and SHELL all point into a temporary tree, and an App holds PtyState and a workspace
 * registry that has authorized that tree. Commands reach the app through test::call, except
 * pty_write, which is sent as a hand-built request carrying the session id in a header. Each open
 * takes two fresh channel numbers from a counter. Output and exit codes are later read back from
 * the recording sink by those numbers. The destructor closes every session and waits for their
 * threads before the app is released.
 */
#include "pty/pty_fixture.hpp"

#include <filesystem>

namespace vorn::test {

using ipc::json;

// home_ is declared before the ScopedEnv members, so its path already exists when they are
// initialised from it.
PtyBench::PtyBench()
    : env_home_("HOME", home_.path().string()),
      env_config_("XDG_CONFIG_HOME", (home_.path() / ".config").string()),
      env_data_("XDG_DATA_HOME", (home_.path() / ".local/share").string()),
      env_cache_("XDG_CACHE_HOME", (home_.path() / ".cache").string()),
      env_hist_("HISTFILE", (home_.path() / ".history").string()),
      env_shell_("SHELL", "/usr/bin/bash") {
  // fish builds completions from man pages in the background on its first start; not in tests.
  std::filesystem::create_directories(home_.path() / ".local/share/fish/generated_completions");
  app_ = std::make_shared<ipc::App>();
  app_->states().manage(std::make_shared<modules::pty::PtyState>());
  auto registry = std::make_shared<modules::workspace::WorkspaceRegistry>();
  (void)registry->authorize_root(home_.path());
  app_->states().manage(registry);
  sink_ = std::make_shared<RecordingSink>();
  app_->set_event_sink(sink_);
}

// Waiting here keeps any session thread from outliving app_ and sink_.
PtyBench::~PtyBench() { close_all_and_wait(); }

void PtyBench::close_all_and_wait() {
  (void)call("pty_close_all", json::object());
  // Sessions whose shells exit on their own also end their threads; a leftover would touch a dead app.
  if (!state().threads->wait_idle(std::chrono::seconds(30))) ADD_FAILURE() << "session threads still running";
}

ipc::Answer PtyBench::call(const std::string& command, const json& args) {
  return test::call(*app_, command, args, sink_);
}

ipc::Answer PtyBench::open_raw(json args, PtySessionHandle* handle) {
  PtySessionHandle h;
  // Each session takes two consecutive numbers from the counter: the first open gets data 1 and
  // exit 2, the next gets 3 and 4.
  h.data_channel = next_channel_++;
  h.exit_channel = next_channel_++;
  // Defaults are filled in only where the caller left a key out, so tests can pass bad sizes or
  // their own channels.
  if (!args.contains("cols")) args["cols"] = 80;
  if (!args.contains("rows")) args["rows"] = 24;
  // output(), wait_output() and wait_exit() later pick this session's messages out of the sink by
  // these numbers.
  if (!args.contains("onData")) args["onData"] = "__CHANNEL__:" + std::to_string(h.data_channel);
  if (!args.contains("onExit")) args["onExit"] = "__CHANNEL__:" + std::to_string(h.exit_channel);
  auto a = call("pty_open", args);
  // The id is parsed only on success; after a failed open h.id stays 0.
  if (a.ok) h.id = json::parse(a.body).get<uint32_t>();
  // The handle is filled even when the open failed, so the caller still learns the channels it
  // would have used.
  if (handle) *handle = h;
  return a;
}

std::string PtyBench::mark(std::string_view payload) {
  // Terminated with ST (ESC backslash), which is the terminator the session tests search for.
  return "\x1b]133;" + std::string(kMarkKey) + ";" + std::string(payload) + "\x1b\\";
}

std::string PtyBench::cwd_mark() { return "\x1b]7;" + std::string(kMarkKey) + ";file://"; }

PtySessionHandle PtyBench::open(const std::string& shell, json extra) {
  // An empty shell sends no "shell" key, leaving the choice to pty_open.
  if (!shell.empty()) extra["shell"] = shell;
  if (!extra.contains("markKey")) extra["markKey"] = kMarkKey;
  PtySessionHandle h;
  auto a = open_raw(extra, &h);
  EXPECT_TRUE(a.ok) << a.body;
  return h;
}

ipc::Answer PtyBench::write_with_header(std::optional<std::string> header, const std::string& bytes) {
  // The request is built by hand because pty_write takes the raw bytes as its payload and the id
  // in the x-pty-id header; a nullopt header omits that header entirely.
  AnswerBox box;
  ipc::Request req;
  req.command = "pty_write";
  req.payload = std::vector<uint8_t>(bytes.begin(), bytes.end());
  if (header) req.headers.emplace_back("x-pty-id", *header);
  req.app = app_.get();
  req.channels = sink_;
  req.window_label = "main";
  req.responder = box.responder();
  lib::dispatch_command(std::move(req));
  // If no answer arrives within 30 s, a failed Answer with body "<no answer>" is returned instead.
  auto a = box.wait(std::chrono::seconds(30));
  return a ? *a : ipc::Answer{false, "<no answer>"};
}

ipc::Answer PtyBench::write(uint32_t id, const std::string& bytes) { return write_with_header(std::to_string(id), bytes); }

std::string PtyBench::output(const PtySessionHandle& s) {
  std::string out;
  // Joins every byte message on the session's data channel, in the order the sink recorded them.
  for (const auto& m : sink_->messages())
    if (m.channel == s.data_channel && m.bytes) out += *m.bytes;
  return out;
}

std::optional<size_t> PtyBench::wait_output(const PtySessionHandle& s, const std::string& text, size_t from,
                                            std::chrono::milliseconds limit) {
  std::optional<size_t> at;
  sink_->wait_for(
      [&](const std::vector<RecordingSink::Message>& msgs) {
        // The output is rebuilt from the message list on each check, so text split across messages
        // is still found.
        std::string out;
        for (const auto& m : msgs)
          if (m.channel == s.data_channel && m.bytes) out += *m.bytes;
        // While the output is shorter than `from`, the text cannot be there yet, so the wait goes
        // on.
        if (out.size() < from) return false;
        const size_t p = out.find(text, from);
        if (p == std::string::npos) return false;
        // Answers the end of the match: with from 0, "ab" found at offset 5 gives 7, which can
        // serve as the next call's `from`.
        at = p + text.size();
        return true;
      },
      limit);
  // Stays nullopt if the limit passes without a match.
  return at;
}

std::optional<int> PtyBench::wait_exit(const PtySessionHandle& s, std::chrono::milliseconds limit) {
  std::optional<int> code;
  sink_->wait_for(
      [&](const std::vector<RecordingSink::Message>& msgs) {
        for (const auto& m : msgs)
          if (m.channel == s.exit_channel && m.value) {
            code = m.value->get<int>();
            return true;
          }
        return false;
      },
      limit);
  return code;
}

}  // namespace vorn::test
