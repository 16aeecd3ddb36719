// Message throughput through the language-server commands (lsp_send in, onMessage out) against the
// same echoing server driven through a plain pipe pair, in the same run.
//   bench_lsp [--runs N] [--case NAME] [--fake PATH]   (run from the repository: the fake server is tests/fake-bin/fake-lsp)
// Each line: case, our messages/s and MB/s, the pipe pair's, ours / pipe pair (medians of N runs, the two
// sides alternating),
// and how many messages came back on each side.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "lib/dispatch.hpp"
#include "modules/lsp/framing.hpp"
#include "modules/lsp/lsp.hpp"
#include "modules/workspace/registry.hpp"
#include "support/ipc.hpp"
#include "support/process.hpp"

using namespace vorn;
using namespace vorn::modules;
using Clock = std::chrono::steady_clock;

namespace {

std::filesystem::path g_fake;

using bench::die;

// Counts messages on the onMessage channel and notes the exit record.
class CountingSink : public ipc::ChannelSink {
 public:
  bool send_bytes(uint32_t, std::span<const uint8_t> bytes) override {
    std::lock_guard lock(m_);
    ++count_;
    bytes_ += bytes.size();
    cv_.notify_all();
    return true;
  }
  bool send_bytes_batch(uint32_t, std::span<const std::string> messages) override {
    std::lock_guard lock(m_);
    count_ += messages.size();
    for (const auto& m : messages) bytes_ += m.size();
    cv_.notify_all();
    return true;
  }
  // Only the exit record comes as JSON.
  bool send_json(uint32_t, const ipc::json&) override {
    std::lock_guard lock(m_);
    exited_ = true;
    cv_.notify_all();
    return true;
  }
  // The session's threads are done with this program's state once its exit record is out.
  void wait_exit() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return exited_; });
  }
  size_t count() {
    std::lock_guard lock(m_);
    return count_;
  }
  void wait_for(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return count_ >= n; });
  }
  void reset() {
    std::lock_guard lock(m_);
    count_ = bytes_ = 0;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  size_t count_ = 0, bytes_ = 0;
  bool exited_ = false;
};

// Up to `window` requests in flight at once, as a page that does not await each send.
class Window {
 public:
  explicit Window(size_t n) : size_(n), free_(n) {}
  // Every answer in; the callbacks hold a reference to this window.
  void drain() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return free_ == size_; });
  }
  void acquire() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void release() {
    std::lock_guard lock(m_);
    ++free_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const size_t size_;
  size_t free_;
};

ipc::Request request(ipc::App& app, std::string command, ipc::json args, std::shared_ptr<ipc::ChannelSink> sink,
                     std::function<void(ipc::Answer)> done) {
  ipc::Request r;
  r.command = std::move(command);
  r.payload = std::move(args);
  r.app = &app;
  r.channels = std::move(sink);
  r.window_label = "main";
  r.responder = ipc::Responder(std::move(done));
  return r;
}

struct Timed {
  double seconds = 0;
  size_t messages = 0;  // how many came back
};

Timed ours(ipc::App& app, const std::shared_ptr<CountingSink>& sink, uint32_t id, const std::string& msg, size_t n) {
  sink->reset();
  Window window(64);
  std::atomic<bool> failed{false};
  const auto t0 = Clock::now();
  const ipc::json args = {{"id", id}, {"message", msg}};
  for (size_t i = 0; i < n; ++i) {
    window.acquire();
    lib::dispatch_command(request(app, "lsp_send", args, sink, [&](ipc::Answer a) {
      if (!a.ok) failed = true;
      window.release();
    }));
  }
  sink->wait_for(n);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  window.drain();
  if (failed) die("an lsp_send failed");
  return {s, sink->count()};
}

// The same server with the frames written and read on two plain threads. Its start is outside the
// timed part, as our session's is.
Timed pipe_pair(const std::string& msg, size_t n) {
  proc::Spec spec;
  spec.program = g_fake.string();
  spec.args = {"echo"};
  proc::Stdio io;
  io.in = io.out = proc::Io::Pipe;
  io.err = proc::Io::Null;
  auto child = proc::Child::spawn(spec, io);
  if (!child) die(child.error());
  const int in = child->take_stdin(), out = child->take_stdout();
  const std::string frame = lsp::frame_header(msg.size()) + msg;
  const auto t0 = Clock::now();
  std::thread writer([&] {
    for (size_t i = 0; i < n; ++i) {
      for (size_t off = 0; off < frame.size();) {
        const ssize_t w = ::write(in, frame.data() + off, frame.size() - off);
        if (w <= 0) die("pipe write failed");
        off += static_cast<size_t>(w);
      }
    }
  });
  lsp::FrameDecoder decoder;
  std::vector<std::string> got;
  size_t count = 0;
  while (count < n) {
    char* room = decoder.prepare(lsp::kReadChunkBytes);
    const ssize_t r = ::read(out, room, lsp::kReadChunkBytes);
    if (r <= 0) die("pipe read failed");
    decoder.commit(static_cast<size_t>(r));
    got.clear();
    if (decoder.extract(got)) die("bad frame from the echo server");
    count += got.size();
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  writer.join();
  ::close(in);
  ::close(out);
  child->wait();
  return {s, count};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string only;
  g_fake = "tests/fake-bin/fake-lsp";
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    if (a == "--fake") g_fake = argv[++i];
    if (a == "--case") only = argv[++i];
  }
  if (!std::filesystem::exists(g_fake)) die("missing " + g_fake.string() + " (run from the repository or give --fake)");
  g_fake = std::filesystem::absolute(g_fake);

  ipc::App app;
  auto state = std::make_shared<lsp::LspState>();
  app.states().manage(state);
  auto registry = std::make_shared<workspace::WorkspaceRegistry>();
  const auto root = std::filesystem::temp_directory_path();
  registry->insert_root(std::filesystem::canonical(root));
  app.states().manage(registry);
  auto sink = std::make_shared<CountingSink>();
  const auto spawned = bench::call(app, "lsp_spawn",
                            {{"command", g_fake.string()},
                             {"args", {"echo"}},
                             {"root", root.string()},
                             {"onMessage", "__CHANNEL__:1"},
                             {"onExit", "__CHANNEL__:2"}},
                            sink);
  const uint32_t id = ipc::json::parse(spawned).get<uint32_t>();

  struct Case {
    const char* name;
    size_t bytes, count;
  };
  std::printf("%-22s %14s %10s %14s %10s %8s   %s\n", "case", "ours msg/s", "MB/s", "pipes msg/s", "MB/s", "ratio",
              "messages back (ours, pipes); neither time holds a process start");
  for (const Case c : {Case{"small (200 B)", 200, 20000}, Case{"medium (4 KiB)", 4096, 10000},
                       Case{"large (256 KiB)", 256 << 10, 400}, Case{"huge (8 MiB)", 8 << 20, 12}}) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    std::string msg = "{\"jsonrpc\":\"2.0\",\"method\":\"bench\",\"params\":\"";
    msg += std::string(c.bytes - msg.size() - 2, 'x');
    msg += "\"}";
    std::vector<double> times_ours, times_pipe;
    size_t got_ours = 0, got_pipe = 0;
    for (int r = 0; r < runs; ++r) {
      const Timed a = ours(app, sink, id, msg, c.count);
      const Timed b = pipe_pair(msg, c.count);
      times_ours.push_back(a.seconds);
      times_pipe.push_back(b.seconds);
      got_ours = a.messages;
      got_pipe = b.messages;
    }
    const double best_ours = bench::median(times_ours), best_pipe = bench::median(times_pipe);
    const double mb = static_cast<double>(c.bytes * c.count) / 1e6;
    std::printf("%-22s %14.0f %10.1f %14.0f %10.1f %8.2f   %zu, %zu\n", c.name, c.count / best_ours, mb / best_ours,
                c.count / best_pipe, mb / best_pipe, best_pipe / best_ours, got_ours, got_pipe);
  }
  modules::lsp::kill_all_lsp_sessions(app);
  // Returning while the session's threads still report its end would tear down what they use.
  sink->wait_exit();
  return 0;
}
