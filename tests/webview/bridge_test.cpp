// The bridge between pages and back end in a real web view: pages from memory under their policy,
// commands and their failure texts, raw bodies, channels, events, the sender checks and windows.
#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"
#include "support/runtime.hpp"
#include "webview/main_thread.hpp"
#include "webview/pages.hpp"

using namespace vorn;
using ipc::json;

namespace {

// test_watch: 1 while its channel is open, 2 once it saw the channel's page go.
std::atomic<int> g_watch{0};

// Commands the tests answer themselves, in front of the program's dispatcher.
bool test_commands(ipc::Request& r) {
  if (r.command == "test_echo") {
    json out = {{"args", r.is_raw() ? json(nullptr) : *r.args()}, {"window", r.window_label}};
    r.responder.resolve_text(out.dump());
    return true;
  }
  if (r.command == "pty_write") {
    r.responder.resolve_text("null");
    return true;
  }
  if (r.command == "test_stream") {
    // Streams bytes of a known pattern from a back-end thread through the page's channel.
    ipc::Args a(r);
    ipc::Channel ch = a.channel("onData");
    const uint64_t total = a.u64("bytes");
    const uint64_t chunk = a.u64("chunk");
    rt::spawn_thread("test-stream", [ch, total, chunk] {
      std::vector<uint8_t> buf(chunk);
      for (uint64_t off = 0; off < total; off += chunk) {
        const uint64_t n = std::min(chunk, total - off);
        for (uint64_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>((off + i) % 251);
        if (!ch.send(std::span<const uint8_t>(buf.data(), n))) return;
      }
    });
    r.responder.resolve_text("null");
    return true;
  }
  if (r.command == "test_batch") {
    // One batch of messages of every size through a byte channel, from a back-end thread.
    ipc::Channel ch = ipc::Args(r).channel("onData");
    rt::spawn_thread("test-batch", [ch] {
      // One message larger than the ring takes (it goes as Base64).
      std::vector<std::string> batch = {"first", "", std::string(200 << 10, 'L'), "\xC3\xA9", std::string(3 << 20, 'H')};
      for (int i = 0; i < 300; ++i) batch.push_back("m" + std::to_string(i));
      ch.send_batch(batch);
    });
    r.responder.resolve_text("null");
    return true;
  }
  if (r.command == "test_overtake") {
    // Queued in one go on the GTK thread, so the page gets them only once all are queued: large
    // slices of one stream, a JSON message, more slices, then two small messages of another stream.
    ipc::Args a(r);
    ipc::Channel bulk = a.channel("bulk"), note = a.channel("note"), keys = a.channel("keys");
    const std::string a_run(512 << 10, 'a'), b_run(256 << 10, 'b');
    bulk.send(std::string_view(a_run));
    note.send(json{{"n", 1}});
    bulk.send(std::string_view(b_run));
    keys.send(std::string_view("k"));
    keys.send(std::string_view("l"));
    r.responder.resolve_text("null");
    return true;
  }
  if (r.command == "test_watch") {
    // One event written as JSON text, then a wait that only the page's going ends, as a stalled stream.
    ipc::Channel ch = ipc::Args(r).channel("onEvent");
    g_watch = 1;
    rt::spawn_thread("test-watch", [ch] {
      ch.send_json_text(R"({"kind":"chunk","bytes":[1,2]})");
      for (int i = 0; i < 3000 && ch.is_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!ch.is_open()) g_watch = 2;
    });
    r.responder.resolve_text("null");
    return true;
  }
  return false;
}

TEST(RingSpans, SpansNeverWrapAndComeFreeOnlyWhenTheirEvaluationAndAllBeforeAnswered) {
  using Span = std::optional<size_t>;
  webview::RingSpans ring(10);
  EXPECT_EQ(ring.take(11), Span{});
  EXPECT_EQ(ring.take(3), Span{0});
  EXPECT_EQ(ring.take(5), Span{3});
  ring.hold(1);
  EXPECT_EQ(ring.take(3), Span{});  // 2 left at the end, and the start is held
  ring.hold(2);                     // took nothing: holds nothing
  ring.release(2);
  EXPECT_EQ(ring.take(2), Span{8});
  ring.hold(3);
  ring.release(3);  // answered before 1: its bytes wait
  EXPECT_EQ(ring.take(1), Span{});
  ring.release(1);
  EXPECT_EQ(ring.take(10), Span{0});
  EXPECT_EQ(ring.take(1), Span{});
  ring.hold(4);
  ring.release(4);
  EXPECT_EQ(ring.take(4), Span{0});
  EXPECT_EQ(ring.take(4), Span{4});
  ring.hold(5);
  EXPECT_EQ(ring.take(3), Span{});  // would pass the end, and the start is held
  ring.release(5);
  EXPECT_EQ(ring.take(3), Span{0});  // the gap at the end is skipped
}

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::ShellFixture::Options o;
    o.intercept = test_commands;
    o.files.push_back({"/framed.html", "<!doctype html><html><head><script src=\"/assets/t.js\"></script></head></html>"});
    fx = new test::ShellFixture(std::move(o));
    ASSERT_TRUE(fx->wait_ready("main"));
  }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }
  static json js(const std::string& body, const std::string& label = "main") {
    auto r = fx->js(label, body);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r ? *r : json();
  }
  static test::ShellFixture* fx;
};
test::ShellFixture* Bridge::fx = nullptr;

TEST(Pages, FallbacksTypesAndPolicy) {
  auto packed = config::PackedAssets::pack({{"/index.html", "<html><script>a()</script></html>"},
                                            {"/settings.html", "<html><script>b()</script></html>"},
                                            {"/assets/B.js", "b"},
                                            {"/assets/a.js", "a"},
                                            {"/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0')}},
                                           1);
  const auto table = packed.table();
  const auto policy = config::build_security_policy();
  struct Case {
    const char* request;
    const char* found;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/settings", "/settings.html", "text/html"},
      {"/settings/", "/settings.html", "text/html"},
      {"/set%74ings.html", "/settings.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/deep/unknown/path", "/index.html", "text/html"},
      {"/assets/a.js", "/assets/a.js", "text/javascript"},
      {"/logo.png", "/logo.png", "image/png"},
  };
  for (const auto& c : cases) {
    const auto a = webview::serve_page(table, policy, c.request);
    EXPECT_EQ(a.status, 200) << c.request;
    EXPECT_EQ(a.found_path, c.found) << c.request;
    EXPECT_EQ(a.content_type, c.type) << c.request;
    EXPECT_EQ(a.csp.has_value(), std::string(c.type) == "text/html") << c.request;
  }
  // script-src: the configured sources, the page's own hash, then every script's hash by path without case.
  const auto a = webview::serve_page(table, policy, "/settings.html");
  const std::string expected_src = "script-src 'self' 'wasm-unsafe-eval' " + config::sha256_source("b()") + " " +
                                   config::sha256_source("a") + " " + config::sha256_source("b") + ";";
  EXPECT_NE(a.csp->find(expected_src), std::string::npos) << *a.csp;
  EXPECT_NE(a.csp->find("style-src 'self' 'unsafe-inline';"), std::string::npos);

  auto empty = config::PackedAssets::pack({{"/a.js", "x"}}, 1);
  EXPECT_EQ(webview::serve_page(empty.table(), policy, "/nothing").status, 404);
}

TEST_F(Bridge, PagesLoadFromMemoryUnderTheirPolicy) {
  EXPECT_EQ(js("return document.title;"), "Fixture main");
  // The hashed inline script ran; one added later has no hash and is blocked.
  EXPECT_EQ(js("return window.hashed;"), 1);
  EXPECT_EQ(js(R"(
    const s = document.createElement("script");
    s.textContent = "window.injected = 1;";
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return window.injected === undefined;)"),
            true);
  EXPECT_EQ(js("return (await fetch('/index.html')).headers.get('content-type');"), "text/html");
}

TEST_F(Bridge, CommandsAnswerJsonAndFailureTexts) {
  for (const std::string via : {"invoke", "invokeScheme"}) {
    auto call = [&](const std::string& args) { return js("try { return await t." + via + "(" + args + "); } catch (e) { return {failed: e}; }"); };
    EXPECT_EQ(call("'test_echo', {a: [1, 'x']}"), (json{{"args", {{"a", {1, "x"}}}}, {"window", "main"}})) << via;
    // Through the program's dispatcher: a value, an argument failure, an unknown name.
    EXPECT_TRUE(call("'get_launch_files'").is_array()) << via;
    EXPECT_EQ(call("'wsl_home', {}"),
              (json{{"failed", "invalid args `distro` for command `wsl_home`: command wsl_home missing required key distro"}}))
        << via;
    EXPECT_EQ(call("'nope'"), (json{{"failed", "Command nope not found"}})) << via;
    // Plugin commands pass the window's grant first.
    EXPECT_EQ(call("'plugin:window|set_size', {}"), (json{{"failed", "Command plugin:window|set_size not allowed by ACL"}}))
        << via;
    EXPECT_EQ(call("'plugin:app|version'"), "0.8.5") << via;
    // A granted plugin command answers its argument failure as the program's own commands do.
    EXPECT_EQ(call("'plugin:event|emit', {}"),
              (json{{"failed",
                     "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event"}}))
        << via;
  }
  // Without the launch token nothing reaches the dispatcher.
  const size_t before = fx->recorded().size();
  EXPECT_EQ(js("try { await window.webkit.messageHandlers.vorn.postMessage(['guess', 'test_echo', '{}']); } catch (e) { return e.message; }"),
            "IPC call refused: the caller is not a page of this program");
  EXPECT_EQ(fx->recorded().size(), before);
}

TEST_F(Bridge, MalformedCallsAnswerLikeEveryOtherFailure) {
  // A script message's failure is "0" and the text, whatever refused it.
  const std::string post = "return await window.webkit.messageHandlers.vorn.postMessage([window.__VORN__.token, ";
  EXPECT_EQ(js(post + "'test_echo', '{bad']);"), "0invalid JSON body for command test_echo");
  EXPECT_EQ(js(post + "'pty_write', null, {}, '@@']);"), "0invalid body for command pty_write");
  EXPECT_EQ(js(R"(
    const r = await fetch("ipc://localhost/test_echo", {method: "POST", body: new TextEncoder().encode("{bad"),
      headers: {"content-type": "application/json", "x-vorn-token": window.__VORN__.token}});
    return [r.status, await r.text()];)"),
            json({400, "invalid JSON body for command test_echo"}));
}

TEST_F(Bridge, RawBodyArrivesWithItsHeader) {
  js("await t.raw('pty_write', new Uint8Array([0, 255, 27, 91, 65, 10]), {'x-pty-id': '7'}); return null;");
  js("await t.rawScheme('pty_write', new Uint8Array([0, 255, 27, 91, 65, 10]), {'x-pty-id': '7'}); return null;");
  int seen = 0;
  for (const auto& r : fx->recorded()) {
    if (r.command != "pty_write") continue;
    ++seen;
    ASSERT_TRUE(r.raw.has_value());
    EXPECT_EQ(*r.raw, (std::vector<uint8_t>{0, 255, 27, 91, 65, 10}));
    bool header = false;
    for (const auto& [k, v] : r.headers)
      if (k == "x-pty-id" && v == "7") header = true;
    EXPECT_TRUE(header);
    for (const auto& [k, v] : r.headers) EXPECT_NE(k, "x-vorn-token");
  }
  EXPECT_EQ(seen, 2);
}

TEST_F(Bridge, ChannelDeliversFiftyMegabytesIntactAndInOrder) {
#if defined(__SANITIZE_THREAD__)
  // TSan slows the encoder tenfold; a smaller stream still crosses many ack windows to find races.
  constexpr uint64_t kTotal = 8ull << 20;
#else
  constexpr uint64_t kTotal = 50ull << 20;
#endif
  ASSERT_TRUE(test::pump_until([] { return fx->shell().find("main")->pipe->ring_ready(); }));
  js(R"(
    window.viaBase64 = 0;
    window.rx = { bytes: 0, ok: true, calls: 0 };
    const ch = t.channel((b) => {
      const base = window.rx.bytes;
      for (let i = 0; i < b.length; i += 997) if (b[i] !== (base + i) % 251) window.rx.ok = false;
      if (b.length && b[b.length - 1] !== (base + b.length - 1) % 251) window.rx.ok = false;
      window.rx.bytes += b.length;
      window.rx.calls++;
    });
    await t.invoke('test_stream', { onData: ch, bytes: )" +
     std::to_string(kTotal) + R"(, chunk: 65536 });
    return null;)");
  json rx;
  ASSERT_TRUE(test::pump_until(
      [&] {
        auto r = fx->js("main", "return window.rx;");
        if (!r) return false;
        rx = *r;
        return rx["bytes"].get<uint64_t>() >= kTotal;
      },
      std::chrono::seconds(120)));
  EXPECT_EQ(rx["bytes"].get<uint64_t>(), kTotal);
  EXPECT_EQ(rx["ok"], true);
  EXPECT_EQ(rx["calls"].get<uint64_t>(), kTotal / 65536);
  // All through the ring, round it many times.
  EXPECT_EQ(js("return window.viaBase64;"), 0);
}

TEST_F(Bridge, AByteChannelWaitsForThePageToTakeItsBytesIn) {
  constexpr uint64_t kTotal = 8ull << 20;
  js(R"(
    window.holdAcks = true;
    window.rx = { bytes: 0, ok: true, calls: 0, largest: 0 };
    const ch = t.channel((b) => {
      if (b[0] !== window.rx.bytes % 251) window.rx.ok = false;
      window.rx.bytes += b.length;
      window.rx.calls++;
      window.rx.largest = Math.max(window.rx.largest, b.length);
    });
    await t.invoke('test_stream', { onData: ch, bytes: )" +
     std::to_string(kTotal) + R"(, chunk: 1048576 });
    return null;)");
  // The first bytes can take a while on a loaded machine; once they come, the sender would have
  // sent well past a window in the time after, were it not waiting.
  ASSERT_TRUE(test::pump_until([&] { return js("return window.rx.bytes;").get<uint64_t>() > 0; },
                               std::chrono::seconds(30)));
  test::pump_for(std::chrono::milliseconds(400));
  // One window of unacknowledged bytes, and the slice that filled it: a large send goes in slices.
  const uint64_t held = js("return window.rx.bytes;").get<uint64_t>();
  EXPECT_LE(held, (2048ull << 10) + (128ull << 10));
  // Other messages of the page still arrive meanwhile.
  EXPECT_EQ(js("return await t.invoke('test_echo', { x: 1 });")["args"]["x"], 1);
  js("window.releaseAcks(); return null;");
  ASSERT_TRUE(test::pump_until([&] { return js("return window.rx.bytes;").get<uint64_t>() >= kTotal; },
                               std::chrono::seconds(30)));
  EXPECT_EQ(js("return window.rx.bytes;").get<uint64_t>(), kTotal);
  EXPECT_EQ(js("return window.rx.ok;"), true);
  EXPECT_EQ(js("return window.rx.largest;"), 128 << 10);
}

TEST_F(Bridge, ABatchArrivesAsItsMessagesWholeAndInOrder) {
  js(R"(
    window.got = [];
    const dec = new TextDecoder();
    await t.invoke('test_batch', { onData: t.channel((b) => window.got.push(dec.decode(b))) });
    return null;)");
  ASSERT_TRUE(test::pump_until([&] { return js("return window.got.length;").get<int>() >= 305; }));
  test::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(js("return window.got.length;"), 305);
  EXPECT_EQ(js("return window.got.slice(0, 2).concat([window.got[3]]);"), json({"first", "", "\u00e9"}));
  EXPECT_EQ(js("return window.got[2] === 'L'.repeat(200 * 1024);"), true);
  EXPECT_EQ(js("return window.got[4] === 'H'.repeat(3 * 1024 * 1024);"), true);
  EXPECT_EQ(js("return window.got.slice(5).every((m, i) => m === 'm' + i);"), true);
}

TEST_F(Bridge, ASmallMessageGoesAheadOfOtherStreamsSlicesButNeverPastAJsonMessageOrItsOwn) {
  js(R"(
    window.got = [];
    const dec = new TextDecoder();
    const bytes = (name) => t.channel((b) => window.got.push(name + ":" + (b.length > 8 ? dec.decode(b.subarray(0, 1)) + b.length : dec.decode(b))));
    await t.invoke('test_overtake', { bulk: bytes("bulk"), note: t.channel((v) => window.got.push("note:" + v.n)), keys: bytes("keys") });
    return null;)");
  ASSERT_TRUE(test::pump_until([&] { return js("return window.got.length;").get<int>() >= 9; }));
  const std::string slice = std::to_string(128 << 10);
  EXPECT_EQ(js("return window.got;"), json({"bulk:a" + slice, "bulk:a" + slice, "bulk:a" + slice, "bulk:a" + slice, "note:1",
                                            "keys:k", "bulk:b" + slice, "bulk:b" + slice, "keys:l"}));
}

TEST_F(Bridge, WorkForTheGtkThreadRunsAtOnceThereOnlyWhenNothingPostedBeforeItWaits) {
  // Once whatever earlier tests left queued has run, work given on the GTK thread runs before the call returns.
  ASSERT_TRUE(test::pump_until([] {
    auto ran = std::make_shared<bool>(false);
    webview::run_or_post_main([ran] { *ran = true; });
    return *ran;
  }));
  std::vector<std::string> order;
  const auto note = [&](std::string what) { return [&order, what] { order.push_back(what); }; };
  webview::post_main(note("posted"));
  webview::run_or_post_main(note("behind posted"));
  webview::post_main([&] {
    order.push_back("batch 1");
    // Tasks of this batch are still to run: this waits for them.
    webview::run_or_post_main(note("given in batch 1"));
  });
  webview::post_main(note("batch 2"));
  std::thread([&] { webview::run_or_post_main([&] { order.push_back(webview::on_main_thread() ? "other thread's, on GTK" : "off GTK"); }); }).join();
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(test::pump_until([&] { return order.size() >= 6; }));
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "behind posted", "batch 1", "batch 2", "other thread's, on GTK",
                                             "given in batch 1"}));
}

TEST_F(Bridge, ChannelsTakeJsonTextAndTellWhenTheirPageIsGone) {
  js("window.ev = []; await t.invoke('test_watch', { onEvent: t.channel((m) => window.ev.push(m)) }); return null;");
  ASSERT_TRUE(test::pump_until([&] { return js("return window.ev.length;") == 1; }));
  EXPECT_EQ(js("return window.ev[0];"), json::parse(R"({"kind":"chunk","bytes":[1,2]})"));
  test::pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_watch, 1);  // still open while the page stays
  js("setTimeout(() => location.reload(), 0); return null;");
  EXPECT_TRUE(test::pump_until([] { return g_watch == 2; }));
  ASSERT_TRUE(fx->wait_ready("main"));
}

TEST_F(Bridge, EachNewDocumentMapsTheRingAndTheTopDocumentReadsOnlyItsSpans) {
  js("setTimeout(() => location.reload(), 0); return null;");
  test::pump_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fx->wait_ready("main"));
  // The new document's page maps the ring again before bytes go through it.
  ASSERT_TRUE(test::pump_until([] { return fx->shell().find("main")->pipe->ring_ready(); }));
  // Six streams at once fill the ring (a window of each is in flight), and their messages, of a
  // size that does not divide it, meet its end.
  constexpr uint64_t kEach = 4ull << 20;
  js(R"(
    window.viaBase64 = 0;
    window.rx = { bytes: 0, ok: true };
    for (let k = 0; k < 6; k++) {
      let seen = 0;
      const ch = t.channel((b) => {
        for (let i = 0; i < b.length; i += 4093) if (b[i] !== (seen + i) % 251) window.rx.ok = false;
        if (b[b.length - 1] !== (seen + b.length - 1) % 251) window.rx.ok = false;
        seen += b.length;
        window.rx.bytes += b.length;
      });
      await t.invoke('test_stream', { onData: ch, bytes: )" +
     std::to_string(kEach) + R"(, chunk: 99991 });
    }
    return null;)");
  ASSERT_TRUE(test::pump_until([&] { return js("return window.rx.bytes;").get<uint64_t>() >= 6 * kEach; }));
  EXPECT_EQ(js("return [window.rx.ok, window.viaBase64, window.rx.bytes];"), json({true, 0, 6 * kEach}));

  const std::string size = std::to_string(8 << 20);
  EXPECT_EQ(js(R"(
    const span = (o, n) => { try { return __VORN_RING__(o, n).length; } catch (e) { return "refused"; } };
    return [span(0, 16), span(0, 0), span()" + size + R"( - 4, 4), span()" + size + R"(, 1), span(0, )" + size + R"( + 1),
            span(-1, 2), span(NaN, 1), span(0, -1)];)"),
            json({16, 0, 4, "refused", "refused", "refused", "refused", "refused"}));
  // The page cannot replace it.
  EXPECT_EQ(js("try { window.__VORN_RING__ = null; } catch {} try { delete window.__VORN_RING__; } catch {} return typeof __VORN_RING__;"),
            "function");
}

TEST_F(Bridge, AChannelThePageClosesEndsAWaitingSender) {
  // The sender sends nothing more: only the page's own word of the close can end its wait.
  js("window.ev = []; window.ch = t.channel((m) => window.ev.push(m)); await t.invoke('test_watch', { onEvent: window.ch }); return null;");
  ASSERT_TRUE(test::pump_until([&] { return js("return window.ev.length;") == 1; }));
  test::pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_watch, 1);
  js("t.close(window.ch); return null;");
  EXPECT_TRUE(test::pump_until([] { return g_watch == 2; }));
  // Other channels of the page stay open.
  js("window.ev = []; await t.invoke('test_watch', { onEvent: t.channel((m) => window.ev.push(m)) }); return null;");
  ASSERT_TRUE(test::pump_until([&] { return js("return window.ev.length;") == 1; }));
  test::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_watch, 1);
  js("setTimeout(() => location.reload(), 0); return null;");
  EXPECT_TRUE(test::pump_until([] { return g_watch == 2; }));
  ASSERT_TRUE(fx->wait_ready("main"));
}

TEST_F(Bridge, FramedPagesCannotInvoke) {
  // A cross-origin page in a frame: it has no token and its origin is not ours.
  test::LoopbackPage evil(R"(<!doctype html><script>
    (async () => {
      let result;
      try {
        const r = await fetch("ipc://localhost/test_echo", { method: "POST", body: new TextEncoder().encode("{}"),
          headers: { "content-type": "application/json", "x-vorn-token": "guess" } });
        result = "status " + r.status;
      } catch (e) { result = "failed"; }
      try {
        await window.webkit.messageHandlers.vorn.postMessage(["guess", "test_echo", "{}"]);
        result += ", message answered";
      } catch (e) { result += ", message refused"; }
      let parentToken = "unreadable";
      try { parentToken = String(parent.__VORN__.token); } catch (e) {}
      parent.postMessage({ result, parentToken }, "*");
    })();
  </script>)");
  const size_t before = fx->recorded().size();
  auto r = js(R"(
    const got = new Promise((resolve) => addEventListener("message", (e) => resolve(e.data), { once: true }));
    const f = document.createElement("iframe");
    f.src = ")" + evil.url("/evil.html") +
              R"(";
    document.body.appendChild(f);
    const out = await got;
    f.remove();
    return out;)");
  EXPECT_EQ(r["parentToken"], "unreadable");
  EXPECT_EQ(r["result"].get<std::string>().find("status 200"), std::string::npos) << r;
  EXPECT_NE(r["result"].get<std::string>().find("message"), std::string::npos) << r;
  EXPECT_EQ(fx->recorded().size(), before);  // nothing reached the dispatcher

  // A framed copy of the program's own page is not given the token at all.
  EXPECT_EQ(js(R"(
    const f = document.createElement("iframe");
    f.src = "/framed.html";
    await new Promise((r) => { f.onload = r; document.body.appendChild(f); });
    const inner = f.contentWindow;
    const out = { token: inner.__VORN__ === undefined, label: inner.t.label, ring: typeof inner.__VORN_RING__ };
    f.remove();
    return out;)"),
            (json{{"token", true}, {"label", nullptr}, {"ring", "undefined"}}));
}

TEST_F(Bridge, PagesCannotOpenWindowsOrNavigateAway) {
  EXPECT_EQ(js("return window.open('/settings.html') === null;"), true);
  test::pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fx->shell().windows().size(), 1u);

  test::LoopbackPage elsewhere("<!doctype html><title>elsewhere</title>");
  js("location.href = '" + elsewhere.url() + "'; return null;");
  test::pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(js("return location.origin + ' ' + document.title;"), "vorn://localhost Fixture main");
}

TEST_F(Bridge, OnlyThePageItselfReloadsTheTopDocument) {
  // A frame of another origin (a previewed site) loads a page of ours over the app, which would end
  // every terminal of the page it replaces; it cannot call the top's reload() either.
  test::LoopbackPage evil(R"(<!doctype html><body><script>
    const ours = "vorn://localhost/index.html";
    const how = new URLSearchParams(location.search).get("how");
    if (how === "assign") top.location = ours;
    if (how === "replace") top.location.replace("vorn://localhost/");
    let reload = "refused";
    try { top.location.reload(); reload = "called"; } catch (e) {}
    parent.postMessage({ how, reload }, "*");
  </script></body>)");
  webview::Window* main = fx->shell().find("main");
  const uint64_t generation = main->pipe->generation();
  js("window.marker = 'kept'; return null;");
  for (const char* how : {"assign", "replace"}) {
    // One at a time, so that no attempt is cut short by the next.
    auto tried = js(R"(
      const got = new Promise((resolve) => addEventListener("message", (e) => resolve(e.data), { once: true }));
      const f = document.createElement("iframe");
      f.src = ")" + evil.url("/frame?how=") + how + R"(";
      document.body.appendChild(f);
      return await got;)");
    EXPECT_EQ(tried["reload"], "refused") << how;
    test::pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(js("return window.marker;"), "kept") << how;
    EXPECT_EQ(main->pipe->generation(), generation) << how;
    js("for (const f of document.querySelectorAll('iframe')) f.remove(); return null;");
  }

  // The page's own reload still loads it afresh.
  js("setTimeout(() => location.reload(), 0); return null;");
  ASSERT_TRUE(test::pump_until([&] { return main->pipe->generation() != generation; }));
  ASSERT_TRUE(fx->wait_ready("main"));
  EXPECT_EQ(js("return window.marker === undefined;"), true);
}

TEST_F(Bridge, SettingsWindowOpensOnceAndEventsReachBothWindows) {
  EXPECT_EQ(js("return await t.invoke('open_settings_window', { tab: 'models' });"), nullptr);
  ASSERT_TRUE(fx->wait_ready("settings"));
  webview::Window* s = fx->shell().find("settings");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(s->view)), "vorn://localhost/settings.html?tab=models");
  EXPECT_TRUE(s->always_on_top);
  EXPECT_EQ(gtk_window_get_transient_for(s->gtk), fx->shell().find("main")->gtk);
  EXPECT_FALSE(gtk_window_get_decorated(s->gtk));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(s->gtk)));  // the page shows it once painted
  int w = 0, h = 0;
  gtk_window_get_default_size(s->gtk, &w, &h);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 700);
  EXPECT_EQ(js("return t.label;", "settings"), "settings");

  // A second request focuses the open window and names the tab by event.
  js("window.tabs = []; await t.listen('vorn:settings-tab', (p) => window.tabs.push(p)); return null;", "settings");
  EXPECT_EQ(js("return await t.invoke('open_settings_window', { tab: 'general' });"), nullptr);
  EXPECT_EQ(js("return await t.invoke('open_settings_window', {});"), nullptr);
  EXPECT_TRUE(test::pump_until([&] { return js("return window.tabs.length;", "settings") == 1; }));
  EXPECT_EQ(js("return window.tabs;", "settings"), json::array({"general"}));
  EXPECT_EQ(fx->shell().windows().size(), 2u);

  // A back-end event reaches every window that listens; pages emit to each other the same way.
  for (const char* label : {"main", "settings"})
    js("window.got = []; await t.listen('vorn:test', (p) => window.got.push(p)); return null;", label);
  fx->app().emit("vorn:test", {{"n", 1}});
  js("await t.invoke('plugin:event|emit', { event: 'vorn:test', payload: 'from main' }); return null;");
  for (const char* label : {"main", "settings"})
    EXPECT_TRUE(test::pump_until([&] { return js("return window.got.length;", label) == 2; })) << label;
  EXPECT_EQ(js("return window.got;", "settings"), (json::array({{{"n", 1}}, "from main"})));

  fx->shell().destroy_window(*s);
  test::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fx->shell().windows().size(), 1u);
}

}  // namespace

TEST(BridgeWithoutTheExtension, BytesGoAsBase64) {
  // A web process without the program's extension never maps the ring.
  test::TempDir empty;
  test::ShellFixture::Options o;
  o.intercept = test_commands;
  o.page_extension_dir = empty.path();
  test::ShellFixture fx(std::move(o));
  ASSERT_TRUE(fx.wait_ready("main"));
  ASSERT_TRUE(fx.js("main", R"(
    window.viaBase64 = 0;
    window.rx = { bytes: 0, ok: true };
    const ch = t.channel((b) => {
      if (b[0] !== window.rx.bytes % 251) window.rx.ok = false;
      window.rx.bytes += b.length;
    });
    await t.invoke('test_stream', { onData: ch, bytes: 4194304, chunk: 65536 });
    return null;)"));
  ASSERT_TRUE(test::pump_until([&] {
    auto r = fx.js("main", "return window.rx.bytes;");
    return r && r->get<uint64_t>() >= (4u << 20);
  }));
  auto r = fx.js("main", "return [window.rx.ok, window.viaBase64];");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({true, 64}));
  EXPECT_FALSE(fx.shell().find("main")->pipe->ring_ready());
}
