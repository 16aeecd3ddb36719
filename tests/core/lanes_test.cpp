// The lanes that commands leave the window thread on: a terminal's input, resizes and closes never
// wait behind searches or other synchronous work, long searches beyond their bound wait on a lane of
// their own, and an interactive search never queues behind anything.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "lib/assembly.hpp"
#include "lib/dispatch.hpp"
#include "modules/pty/pty.hpp"
#include "support/helpers.hpp"
#include "support/runtime.hpp"

using namespace vorn;
using namespace std::chrono_literals;
using ipc::json;

namespace {

// Answers whose answering thread stays held until the test releases it: a lane thread held here is
// as busy as one walking a huge tree, for as long as the test wants.
class HeldAnswers {
 public:
  // Calls still queued when a check ends the test early answer once released: wait for every one,
  // so none answers into a freed fixture.
  ~HeldAnswers() {
    release();
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 60s, [&] { return answered_ == handed_out_ && holding_ == 0; });
  }

  ipc::Responder responder(const std::string& key) {
    {
      std::lock_guard lock(m_);
      ++handed_out_;
    }
    return ipc::Responder([this, key](ipc::Answer a) {
      std::unique_lock lock(m_);
      answers_[key] = std::move(a);
      ++answered_;
      ++holding_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      --holding_;
      cv_.notify_all();
    });
  }
  // Waits until n threads are held at once; false at the limit.
  bool wait_holding(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 30s, [&] { return holding_ >= n; });
  }
  bool wait_answered(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 60s, [&] { return answers_.size() >= n && holding_ == 0; });
  }
  size_t answered() {
    std::lock_guard lock(m_);
    return answers_.size();
  }
  std::map<std::string, ipc::Answer> answers() {
    std::lock_guard lock(m_);
    return answers_;
  }
  void release() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, ipc::Answer> answers_;
  size_t handed_out_ = 0;
  size_t answered_ = 0;
  size_t holding_ = 0;
  bool open_ = false;
};

struct Lanes : ::testing::Test {
  test::TempDir home;
  test::ScopedEnv env_home{"HOME", home.path().string()};
  test::ScopedEnv env_config{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  test::ScopedEnv env_data{"XDG_DATA_HOME", (home.path() / ".local/share").string()};
  test::ScopedEnv env_cache{"XDG_CACHE_HOME", (home.path() / ".cache").string()};
  test::ScopedEnv env_shell{"SHELL", "/bin/sh"};
  test::TempDir tree;
  ipc::App app;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();

  Lanes() {
    lib::register_states(app, {});
    app.set_event_sink(sink);
    tree.write("src/a.txt", "one needle here\n");
  }
  ~Lanes() override {
    app.must_state<modules::pty::PtyState>().threads->wait_idle(30s);
    app.set_event_sink(nullptr);
  }

  ipc::Request request(const std::string& command, json args, ipc::Responder responder) {
    ipc::Request r;
    r.command = command;
    r.payload = std::move(args);
    r.app = &app;
    r.channels = sink;
    r.window_label = "main";
    r.responder = std::move(responder);
    return r;
  }
  // Through the window thread's entry, as a page's call goes.
  ipc::Answer submit(ipc::Request r) {
    // Shared with the responder: an answer that comes after the wait gave up lands in a live box.
    auto box = std::make_shared<test::AnswerBox>();
    r.responder = ipc::Responder([box, inner = box->responder()](ipc::Answer a) { inner.respond(std::move(a)); });
    lib::submit(std::move(r));
    return box->wait(30s).value_or(ipc::Answer{false, "<no answer while the other lanes are held>"});
  }
  ipc::Answer submit(const std::string& command, json args) {
    return submit(request(command, std::move(args), {}));
  }
  ipc::Answer type(uint32_t id, const std::string& text) {
    ipc::Request r = request("pty_write", nullptr, {});
    r.payload = std::vector<uint8_t>(text.begin(), text.end());
    r.headers.emplace_back("x-pty-id", std::to_string(id));
    return submit(std::move(r));
  }
  // The terminal's output as the page received it, up to the text after `from`; npos when it never came.
  size_t shown(const std::string& text, size_t from = 0) {
    size_t at = std::string::npos;
    sink->wait_for([&](const std::vector<test::RecordingSink::Message>& msgs) {
      std::string out;
      for (const auto& m : msgs)
        if (m.channel == 1 && m.bytes) out += *m.bytes;
      const size_t p = out.size() >= from ? out.find(text, from) : std::string::npos;
      if (p != std::string::npos) at = p + text.size();
      return p != std::string::npos;
    });
    return at;
  }
};

TEST_F(Lanes, TerminalStaysResponsiveWhileSearchesAndSyncWorkHoldEveryOtherThread) {
  auto opened = test::call(app, "pty_open", {{"cols", 80}, {"rows", 24}, {"onData", "__CHANNEL__:1"}, {"onExit", "__CHANNEL__:2"}},
                           sink);
  ASSERT_TRUE(opened.ok) << opened.body;
  const uint32_t id = json::parse(opened.body).get<uint32_t>();

  // More content searches than the synchronous pool and the search lane have threads together.
  HeldAnswers held;
  const size_t searches = rt::kSyncThreads + rt::kSearchThreads;
  for (size_t i = 0; i < searches; ++i)
    lib::submit(request("fs_grep", {{"pattern", "needle"}, {"root", tree.path().string()}},
                        held.responder("grep" + std::to_string(i))));
  ASSERT_TRUE(held.wait_holding(rt::kSearchThreads));

  // Searches cannot take the synchronous pool, nor hold up the run time or an interactive search.
  EXPECT_EQ(submit("get_launch_files", json::object()).body, "[]");
  EXPECT_TRUE(submit("fs_stat", {{"path", tree.path().string()}}).ok);
  auto live = submit("fs_grep_interactive", {{"pattern", "needle"}, {"root", tree.path().string()}});
  ASSERT_TRUE(live.ok) << live.body;
  EXPECT_EQ(json::parse(live.body)["hits"].size(), 1u);

  // Now the synchronous pool is full as well, and interactive searches still hold their threads.
  for (size_t i = 0; i < rt::kSyncThreads; ++i)
    lib::submit(request("list_subdirs", {{"path", tree.path().string()}, {"showHidden", false}},
                        held.responder("sync" + std::to_string(i))));
  for (size_t i = 0; i < 2; ++i)
    lib::submit(request("fs_grep_interactive", {{"pattern", "needle"}, {"root", tree.path().string()}},
                        held.responder("live" + std::to_string(i))));
  ASSERT_TRUE(held.wait_holding(rt::kSearchThreads + rt::kSyncThreads + 2));
  live = submit("fs_grep_interactive", {{"pattern", "needle"}, {"root", tree.path().string()}});
  EXPECT_TRUE(live.ok) << live.body;

  // Keystrokes answer and reach the shell, one at a time in the order typed.
  // The prompt comes before the next keystrokes: typed while the shell still writes it, the echo
  // and the prompt interleave.
  EXPECT_EQ(type(id, "PS1=ready-; echo vorn-$((6*7))\r").body, "null");
  size_t at = shown("vorn-42\r\nready-");
  ASSERT_NE(at, std::string::npos);
  const std::string word = "ordered-lane-0123456789";
  for (char c : "echo " + word + "\r") ASSERT_EQ(type(id, std::string(1, c)).body, "null");
  at = shown(word + "\r\n" + word, at);
  ASSERT_NE(at, std::string::npos);
  // A resize answers and the shell sees the new size.
  EXPECT_EQ(submit("pty_resize", {{"id", id}, {"cols", 101}, {"rows", 31}}).body, "null");
  EXPECT_EQ(type(id, "stty size\r").body, "null");
  EXPECT_NE(shown("31 101", at), std::string::npos);
  EXPECT_EQ(submit("pty_close", {{"id", id}}).body, "null");

  // Searches beyond the bound are still waiting for a search thread.
  size_t greps = 0;
  for (const auto& [key, a] : held.answers()) greps += key.rfind("grep", 0) == 0;
  EXPECT_EQ(greps, rt::kSearchThreads);

  held.release();
  ASSERT_TRUE(held.wait_answered(searches + rt::kSyncThreads + 2));
  for (const auto& [key, a] : held.answers()) {
    ASSERT_TRUE(a.ok) << key << ": " << a.body;
    // An interactive search that a later one outdated may answer before it found anything.
    if (key.rfind("sync", 0) == 0) {
      EXPECT_EQ(a.body, R"(["src"])") << key;
    } else if (key.rfind("grep", 0) == 0) {
      EXPECT_EQ(json::parse(a.body)["hits"].size(), 1u) << key;
    }
  }
}

}  // namespace
