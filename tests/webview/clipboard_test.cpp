// The clipboard plugin against a real X selection owner: xclip reads what the plugin wrote, and the
// plugin reads what xclip owns. One case only: cases running side by side on one display would
// take the clipboard from each other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "harness.hpp"
#include "support/process.hpp"
#include "webview/plugins/plugins.hpp"

using namespace vorn;
using ipc::json;

namespace {

json value(const ipc::Answer& a) {
  EXPECT_TRUE(a.ok) << a.body;
  return a.ok ? json::parse(a.body) : json();
}

// What another program on the display reads from the clipboard; the loop serves our side meanwhile.
std::string read_with_xclip() {
  std::optional<Result<proc::Captured>> got;
  std::atomic<bool> done{false};
  std::thread t([&] {
    proc::Spec spec;
    spec.program = "xclip";
    spec.args = {"-o", "-selection", "clipboard"};
    proc::Limits l;
    l.timeout = std::chrono::seconds(20);
    got.emplace(proc::run_captured(spec, l));
    done = true;
  });
  test::pump_until([&] { return done.load(); }, std::chrono::seconds(30));
  t.join();
  EXPECT_TRUE(got && *got) << (got && !*got ? got->error() : "no run");
  return got && *got ? (*got)->out : "";
}

}  // namespace

TEST(ClipboardPlugin, TextReachesAndComesFromAnotherOwner) {
  test::ShellFixture::Options o;
  o.main_window = false;
  o.plugins.push_back(webview::plugins::clipboard());
  test::ShellFixture fx(std::move(o));

  const std::string ours = "ünïcode ✓\nsecond line\t$HOME";
  EXPECT_EQ(value(fx.plugin_call("plugin:clipboard-manager|write_text", {{"text", ours}})), nullptr);
  EXPECT_EQ(read_with_xclip(), ours);
  EXPECT_EQ(value(fx.plugin_call("plugin:clipboard-manager|read_text", json::object())), ours);

  // xclip takes the clipboard and keeps serving it in the foreground until it is killed.
  const std::string theirs = "from another program: 日本語";
  proc::Spec spec;
  spec.program = "xclip";
  spec.args = {"-quiet", "-i", "-selection", "clipboard"};
  proc::Stdio io;
  io.in = proc::Io::Pipe;
  io.out = proc::Io::Null;
  io.err = proc::Io::Null;
  auto child = proc::Child::spawn(spec, io);
  ASSERT_TRUE(child) << child.error();
  int in = child->take_stdin();
  ASSERT_EQ(::write(in, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
  ::close(in);
  json seen;
  EXPECT_TRUE(test::pump_until([&] {
    seen = value(fx.plugin_call("plugin:clipboard-manager|read_text", json::object()));
    return seen == theirs;
  })) << seen;

  // With no owner left the clipboard holds no text.
  child->kill_group();
  child->wait();
  EXPECT_TRUE(test::pump_until([&] {
    seen = value(fx.plugin_call("plugin:clipboard-manager|read_text", json::object()));
    return seen.is_null();
  })) << seen;
}
