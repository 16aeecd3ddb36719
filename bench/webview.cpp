// The web view bridge against WebKitGTK's own transports, in the same run.
//   bench_webview [--rounds N] [--case round|channel|cold]   (under a display: xvfb-run -a build/bench/bench_webview)
// Cases:
//   round trip   page -> back end -> page for a trivial command (get_launch_files through the real
//                dispatcher), sequential and 16 in flight; peer: script-message-with-reply with the
//                same message and answer text, answered at once on the GTK thread. The scheme
//                path's figure is printed beside it.
//   channel      bytes from a back-end thread into the page, as Uint8Array; peer: one script evaluation
//                per chunk with the chunk in Base64. Two kinds of bytes: terminal output (text with
//                escape sequences and some non-ASCII) and random bytes.
//   cold start   process start to the main page's first paint; peer: a bare GTK window with one
//                WebKitGTK view loading the same page from the same table.
// Each line: case, ours, the peer's, ours / peer (times: lower is better; rates: higher is better).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/resource.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.hpp"
#include "config/asset_pack.hpp"
#include "config/context.hpp"
#include "lib/assembly.hpp"
#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "platform/paths.hpp"
#include "support/process.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "webview/main_thread.hpp"
#include "webview/pages.hpp"
#include "webview/shell.hpp"

using namespace vorn;
using bench::Clock;
using bench::median;
using ipc::json;

namespace {

// Spins the default GLib main context, blocking in each iteration, until done() holds. There is no
// timeout, so every caller relies on some event, such as a callback or a script message, to set
// its flag.
void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// ---- cold start children: each exits at its page's first paint

constexpr const char* kPaintProbe =
    "addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.paint.postMessage(0))));";

// Makes the process end with status 0 at the view's first paint. The script waits for
// DOMContentLoaded and then two animation frames, and posts to the "paint" handler, whose callback
// calls _exit(0) at once.
void add_paint_probe(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  // The handler must be registered before the script can post to
  // window.webkit.messageHandlers.paint.
  webkit_user_content_manager_register_script_message_handler(ucm, "paint");
  g_signal_connect(ucm, "script-message-received::paint",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) { ::_exit(0); }), nullptr);
  // Injected at document start in the top frame, so the listener is in place before
  // DOMContentLoaded fires.
  WebKitUserScript* s = webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}

// Puts the paint probe into the program's own window, the one labelled "main", so the program's
// cold start ends at the same event as the bare one.
class PaintProbe final : public webview::Plugin {
 public:
  std::string_view name() const override { return "bench-paint"; }
  void window_created(webview::Shell&, webview::Window& w) override {
    if (w.label == "main") add_paint_probe(w.view);
  }
};

// Child of the "vorn" cold case: the program's full shell with its usual plugins plus the probe.
// It never returns. Its exit status tells time_child whether a paint was reached (0), whether
// build failed (3), or whether the loop ended first (4).
[[noreturn]] void cold_vorn() {
  auto app = std::make_shared<ipc::App>();
  auto plugins = lib::shell_plugins();
  plugins.push_back(std::make_unique<PaintProbe>());
  lib::register_states(*app, {});
  const auto context = config::build_app_context(config::embedded_assets());
  webview::ShellOptions options;
  options.commands = std::make_shared<lib::Dispatcher>();
  options.host_path = lib::page_host_path;
  options.page_extension_dir = VORN_PAGE_EXTENSION;
  webview::Shell shell(app, context, std::move(plugins), std::move(options));
  if (!shell.build()) ::_exit(3);
  shell.run(nullptr);
  ::_exit(4);
}

// Child of the "bare" cold case: one GTK window and one WebKitGTK view, serving the same embedded
// pages over the "vorn" scheme with the same probe. Like cold_vorn, it exits 0 at the first paint
// and 4 if the GTK loop ends.
[[noreturn]] void cold_bare() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      ctx, "vorn",
      [](WebKitURISchemeRequest* req, gpointer) {
        // Built on the first request and kept for every later one.
        static const auto policy = config::build_security_policy();
        auto a = webview::serve_page(config::embedded_assets(), policy, webkit_uri_scheme_request_get_path(req));
        // The body is moved to the heap and handed to the GBytes, whose free function deletes it
        // when the last reference goes. It therefore outlives this callback while WebKit reads the
        // stream.
        auto* body = new std::vector<uint8_t>(std::move(a.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(req, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                         a.content_type.c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "vorn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "vorn");
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  // The page renders its root just as in the program; its calls to the back end simply fail.
  WebKitUserScript* s = webkit_user_script_new(
      "window.__VORN__ = Object.freeze({token: '', label: 'main', os: {platform: 'linux'}});",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), s);
  webkit_user_script_unref(s);
  add_paint_probe(WEBKIT_WEB_VIEW(view));
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vorn://localhost/index.html");
  gtk_main();
  ::_exit(4);
}

// Times one cold start by running this same executable with "--cold mode", with HOME and the XDG
// directories under home and output discarded. It measures from just before the spawn to the
// child's exit and returns milliseconds. It returns -1 if spawning fails or the child exits with
// anything but 0, that is, without reaching a paint.
double time_child(const std::string& mode, const std::string& home) {
  proc::Spec spec;
  spec.program = platform::executable_path()->string();
  spec.args = {"--cold", mode};
  spec.env = {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}};
  proc::Stdio io;
  io.out = proc::Io::Null;
  io.err = proc::Io::Null;
  const auto t0 = Clock::now();
  auto child = proc::Child::spawn(spec, io);
  if (!child) return -1;
  const auto st = child->wait();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return st.code == 0 ? ms : -1;
}

// ---- in-process cases

const char* kBenchPage = R"(<!doctype html><html><head><title>bench</title><script src="/b.js"></script></head></html>)";
// run() starts `inflight` workers that share one counter, each looping until n calls have started.
// Exactly n calls go out, with at most `inflight` pending, and run() returns the elapsed
// milliseconds. ipc() posts to the program's handler, msg() to the peer's "bench" handler, and
// echo() fetches over the ipc scheme. In __VORN_RX__, b() counts bytes, records acknowledgements
// per id and hands them to a pending wait, while c() decodes the peer's Base64 first.
const char* kBenchScript = R"JS(
const V = window.__VORN__;
const enc = new TextEncoder().encode("{}");
const ipc = () => window.webkit.messageHandlers.vorn.postMessage([V.token, "get_launch_files", "{}"])
  .then((a) => JSON.parse(a.slice(1)));
const echo = () => fetch("ipc://localhost/get_launch_files", { method: "POST", body: enc,
  headers: { "content-type": "application/json", "x-vorn-token": V.token } }).then((r) => r.json());
// The peer carries the same message and answer text, and the page reads its answer the same way.
const msg = () => window.webkit.messageHandlers.bench.postMessage([V.token, "get_launch_files", "{}"])
  .then((a) => JSON.parse(a.slice(1)));
async function run(fn, n, inflight) {
  let next = 0;
  const t0 = performance.now();
  await Promise.all(Array.from({ length: inflight }, async () => { while (next < n) { next++; await fn(); } }));
  return performance.now() - t0;
}
const sides = { ipc, msg, echo };
window.roundTrip = (side, n, inflight) => run(sides[side], n, inflight);
window.rx = { bytes: 0, target: 0 };
// Acknowledges taken-in bytes as the program's page does: with each batch's answer, and to the
// shell's waits as soon as there are any.
const taken = new Map();
let waiter = null;
const takeAcks = () => {
  const t = [...taken].map(([id, n]) => id + " " + n).join(",");
  taken.clear();
  return t;
};
window.__VORN_RX__ = {
  c(id, s) { this.b(id, Uint8Array.fromBase64(s)); },
  b(id, bytes) {
    const n = bytes.length;
    window.rx.bytes += n;
    taken.set(id, (taken.get(id) ?? 0) + n);
    if (waiter) { const w = waiter; waiter = null; w(takeAcks()); }
    if (window.rx.bytes >= window.rx.target) window.webkit.messageHandlers.done.postMessage(0);
  },
  a: takeAcks,
  w() {
    if (taken.size) return Promise.resolve(takeAcks());
    waiter?.("");
    return new Promise((r) => { waiter = r; });
  },
  j() {}, e() {},
};
)JS";

// CPU seconds a process has used: this one's from the kernel's accounting (threads that ended
// included), another's summed over its threads in nanoseconds (the tick counts are too coarse for a
// thousand calls of some microseconds).
double cpu_seconds(pid_t pid) {
  // For this process: user plus system time from getrusage. For example, 1 s 400000 us of user
  // time and 0 s 100000 us of system time gives 1.5.
  if (pid == ::getpid()) {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  // For another process, the first field of each thread's schedstat is its time on the CPU in
  // nanoseconds. A pid with no task directory sets ec, leaves the loop empty and gives 0.
  uint64_t ns = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(t.path() / "schedstat");
    uint64_t run = 0;
    if (f >> run) ns += run;
  }
  return double(ns) / 1e9;
}

// Page faults a process has taken (minor ones: first touches of fresh memory, which cost far more
// than the copy into them on some virtual machines).
double page_faults(pid_t pid) {
  // The command name sits in parentheses and may itself hold spaces or parentheses, so parsing
  // starts two characters past the last ')', at the state field (field 3).
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(f)), {});
  std::istringstream in(line.substr(line.rfind(')') + 2));
  std::string field;
  // Seven reads skip fields 3 to 9, so the next read is field 10, the minor fault count.
  for (int i = 3; i < 10; ++i) in >> field;  // state .. flags
  double minflt = 0;
  in >> minflt;
  return minflt;
}

// The web process of this program's view: its only child of that name.
pid_t web_process() {
  // Scans each numeric /proc entry for a process whose command name contains "(WebKitWebProces"
  // and whose parent, the field after the state, is this process. Linux cuts command names to 15
  // characters, which is why the name ends short. Returns 0 when none matches.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream f(e.path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(f)), {});
    if (line.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    in >> state >> parent;
    if (parent == ::getpid()) return std::stoi(name);
  }
  return 0;
}

// One window of the program's shell in this process, loading a two-file page packed into its own
// asset table. Members are initialised in declaration order, which the code depends on: table is
// built from packed, context from table, and the constructor builds shell from app and context.
struct InProcess {
  config::PackedAssets packed = config::PackedAssets::pack(
      {{"/index.html", kBenchPage}, {"/b.js", kBenchScript}}, 1);
  config::EmbeddedAssetTable table = packed.table();
  config::AppContext context = config::build_app_context(table);
  std::shared_ptr<ipc::App> app = std::make_shared<ipc::App>();
  std::unique_ptr<webview::Shell> shell;
  WebKitWebView* view = nullptr;
  bool done = false;
  // Sink of the page's document, taken from the bench_channel request; channel() sends through it
  // from another thread.
  std::shared_ptr<ipc::ChannelSink> sink;

  InProcess() {
    lib::register_states(*app, {});
    webview::ShellOptions o;
    // Takes only bench_channel: it keeps the request's channel sink and answers "null". For any
    // other command it returns false.
    o.commands = std::make_shared<test::InterceptingSink>([this](ipc::Request& r) {
      if (r.command != "bench_channel") return false;
      sink = r.channels;
      r.responder.resolve_text("null");
      return true;
    });
    o.host_path = lib::page_host_path;
    o.page_extension_dir = VORN_PAGE_EXTENSION;
    shell = std::make_unique<webview::Shell>(app, context, std::vector<std::unique_ptr<webview::Plugin>>{}, std::move(o));
    if (!shell->build()) {
      std::fprintf(stderr, "bench_webview: no display\n");
      std::exit(1);
    }
    view = shell->find("main")->view;
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    // The peer's transport answers on the GTK thread with "1[]", the same text shape the page
    // parses for ours: after slice(1) it reads "[]".
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bench",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply, gpointer) {
                       JSCValue* answer = jsc_value_new_string(jsc_value_get_context(v), "1[]");
                       webkit_script_message_reply_return_value(reply, answer);
                       g_object_unref(answer);
                       return TRUE;
                     }),
                     nullptr);
    // Posted by the page once it has taken in its target byte count; channel() waits on the flag
    // it sets.
    webkit_user_content_manager_register_script_message_handler(ucm, "done");
    g_signal_connect(ucm, "script-message-received::done",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer self) {
                       static_cast<InProcess*>(self)->done = true;
                     }),
                     this);
    // Scripts are run only after the page has finished loading.
    pump_until([&] { return !webkit_web_view_is_loading(view); });
    js("return null;");
    // The page's document sink, for channel sends from a back-end thread.
    js("await fetch('ipc://localhost/bench_channel', {method: 'POST', body: new Uint8Array(0), headers: "
       "{'content-type': 'application/json', 'x-vorn-token': window.__VORN__.token}}); return null;");
  }

  // Runs body as the body of an async JavaScript function in the page, pumps the main loop until
  // the result arrives, then parses its JSON. An undefined result or a failure leaves "null". out
  // lives in this stack frame, which stays alive until the callback has set done.
  json js(const std::string& body) {
    struct Out {
      bool done = false;
      std::string text = "null";
    } out;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          if (v && !jsc_value_is_undefined(v)) {
            char* s = jsc_value_to_json(v, 0);
            if (s) o->text = s;
            g_free(s);
          }
          if (v) g_object_unref(v);
          o->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    return json::parse(out.text);
  }

  // MB/s of `total` bytes sent in chunks of `buf` from a back-end thread, ours or one evaluation per chunk.
  double channel(uint64_t total, const std::vector<uint8_t>& buf, bool ours) {
    // The producer sends ceil(total / chunk) chunks. For the 200 MiB runs in 64 KiB chunks that is
    // exactly 3200, so the page's target is met on the last one.
    const size_t chunk = buf.size();
    js("window.rx.bytes = 0; window.rx.target = " + std::to_string(total) + "; return null;");
    done = false;
    const auto t0 = Clock::now();
    std::thread producer([&] {
      // Ours: a channel with id 1 over the document sink.
      ipc::Channel ch(sink, 1);
      for (uint64_t off = 0; off < total; off += chunk) {
        if (ours) {
          ch.send(std::span<const uint8_t>(buf));
        } else {
          // Peer: one Base64 script per chunk, calling the same receiver through c(). It is posted
          // to the main thread because GTK and the web view are used only from there.
          auto script = std::make_shared<std::string>("window.__VORN_RX__.c(1,\"" + text::base64_encode(buf) + "\")");
          webview::post_main([this, script] {
            webkit_web_view_evaluate_javascript(view, script->data(), static_cast<gssize>(script->size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
          });
        }
      }
    });
    // The main loop must turn here, both to run the posted evaluations and to receive the done
    // message.
    pump_until([&] { return done; });
    producer.join();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // Rate in MiB per second. For example, 200 << 20 bytes in 0.8 s gives 200 / 0.8 = 250.
    return double(total) / (1 << 20) / s;
  }
};

// 64 KiB as a terminal shows a build: colours, carriage returns, paths and some non-ASCII.
std::vector<uint8_t> terminal_chunk() {
  // Repeats one numbered, build-like line until the text holds at least 64 KiB.
  std::string s;
  for (int i = 0; s.size() < 65536; ++i)
    s += "\x1b[32m  ok \x1b[0m src/module_" + std::to_string(i) + "/file.cpp \xe2\x80\x94 compiled in " +
         std::to_string(i % 97) + " ms \xe2\x9c\x93 caf\xc3\xa9\r\n";
  // Cut to exactly 65536 bytes, the same size as random_chunk's, so both kinds send the same
  // number of chunks.
  s.resize(65536);
  while ((static_cast<uint8_t>(s.back()) & 0xC0) == 0x80 || static_cast<uint8_t>(s.back()) >= 0xC0) s.back() = '.';
  return {s.begin(), s.end()};
}

// 64 KiB from a 64-bit xorshift with a fixed seed, so every run sends the same bytes. Each byte is
// the low 8 bits of the state after one step.
std::vector<uint8_t> random_chunk() {
  std::vector<uint8_t> b(65536);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& c : b) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<uint8_t>(x);
  }
  return b;
}

}  // namespace

// Each --cold child is dispatched while the arguments are read, before any setup. "vorn" runs
// cold_vorn, any other mode runs cold_bare, and neither returns.
int main(int argc, char** argv) {
  int rounds = 5;
  std::string only;  // one case, or all
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cold" && i + 1 < argc) {
      if (std::string(argv[i + 1]) == "vorn") cold_vorn();
      cold_bare();
    }
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    if (a == "--case" && i + 1 < argc) only = argv[++i];
  }
  // A fresh home for this run, set in the environment before InProcess is built so the shell's
  // data and config land there.
  char tmpl[] = "/tmp/vorn-bench-webview-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

  // An empty --case runs every case.
  const auto runs = [&](std::string_view c) { return only.empty() || only == c; };
  if (runs("round") || runs("channel")) {
    InProcess b;
    if (runs("round"))
      for (const char* side : {"ipc", "msg", "echo"})
        for (int inflight : {1, 16}) b.js("return await roundTrip('" + std::string(side) + "', 200, " + std::to_string(inflight) + ");");  // warm-up
    // Looked up after the warm-up, when the web process exists. The CPU and fault figures below
    // read it.
    const pid_t web = web_process();
    for (int inflight : {1, 16}) {
      if (!runs("round")) break;
      constexpr int kCalls = 1000;
      // [ours, peer, scheme]: ms for 1000 calls (= microseconds per call), and CPU microseconds per
      // call of the web process and of this one.
      std::vector<double> times[3], cpu[3][2];
      // Each round runs the three sides in turn, ipc, msg and echo, into indices 0, 1 and 2.
      for (int r = 0; r < rounds; ++r) {
        int k = 0;
        for (const char* side : {"ipc", "msg", "echo"}) {
          const double w0 = cpu_seconds(web), u0 = cpu_seconds(::getpid());
          times[k].push_back(b.js("return await roundTrip('" + std::string(side) + "', " + std::to_string(kCalls) + ", " +
                                  std::to_string(inflight) + ");")
                                 .get<double>());
          // CPU seconds over 1000 calls, times 1e6 and divided by 1000, gives microseconds per
          // call. For example, 0.05 s becomes 50.
          cpu[k][0].push_back((cpu_seconds(web) - w0) * 1e6 / kCalls);
          cpu[k][1].push_back((cpu_seconds(::getpid()) - u0) * 1e6 / kCalls);
          ++k;
        }
      }
      const std::string label = inflight == 1 ? "sequential" : "16 in flight";
      bench::print_ratio("round trip, " + label, "script-message-with-reply", {median(times[0]), median(times[1])}, "us/call", 48);
      bench::print_ratio("round trip over the ipc scheme, " + label, "script-message-with-reply",
                         {median(times[2]), median(times[1])}, "us/call", 48);
      std::printf("  CPU us per call: ours %.1f in the web process + %.1f here, the peer %.1f + %.1f, the scheme %.1f + %.1f\n",
                  median(cpu[0][0]), median(cpu[0][1]), median(cpu[1][0]), median(cpu[1][1]), median(cpu[2][0]),
                  median(cpu[2][1]));
    }
    const std::vector<uint8_t> text = terminal_chunk(), random = random_chunk();
    for (const auto* kind : {&text, &random}) {
      if (!runs("channel")) break;
      std::vector<double> ours, peer, cpu[2][2], faults[2][2];  // [ours, peer][web process, back end] per 100 MB
      // An untimed 16 MiB run first.
      b.channel(16 << 20, *kind, true);  // warm-up
      for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
          const double w0 = cpu_seconds(web), u0 = cpu_seconds(::getpid());
          const double wf = page_faults(web), uf = page_faults(::getpid());
          (side == 0 ? ours : peer).push_back(b.channel(200ull << 20, *kind, side == 0));
          // Each run moves 200 MiB, so halving each delta gives the figure per 100 MB. For
          // example, 3 CPU seconds over a run becomes 1.5.
          cpu[side][0].push_back((cpu_seconds(web) - w0) / 2);
          cpu[side][1].push_back((cpu_seconds(::getpid()) - u0) / 2);
          faults[side][0].push_back((page_faults(web) - wf) / 2);
          faults[side][1].push_back((page_faults(::getpid()) - uf) / 2);
        }
      }
      bench::print_ratio(kind == &text ? "channel bytes, 64 KiB chunks of terminal output (higher is better)"
                                       : "channel bytes, 64 KiB chunks of random bytes (higher is better)",
                         "one evaluation per chunk", {median(ours), median(peer)}, "MB/s", 48);
      // Ours against the goal: 300 MB/s would print 2.00.
      std::printf("  against the goal of 150 MB/s: %.2f\n", median(ours) / 150.0);
      // Less hostage to a busy machine than the rates: the work each side costs.
      std::printf("  CPU seconds per 100 MB: ours %.2f in the web process + %.2f here, the peer %.2f + %.2f\n",
                  median(cpu[0][0]), median(cpu[0][1]), median(cpu[1][0]), median(cpu[1][1]));
      std::printf("  page faults per 100 MB: ours %.0f in the web process + %.0f here, the peer %.0f + %.0f\n",
                  median(faults[0][0]), median(faults[0][1]), median(faults[1][0]), median(faults[1][1]));
    }
  }

  // _exit skips stdio's flush at exit, so stdout is flushed by hand, and the home directory is
  // removed first because nothing else will remove it.
  if (!runs("cold")) {
    std::filesystem::remove_all(home);
    std::fflush(stdout);
    ::_exit(0);
  }
  std::vector<double> ours, peer;
  // One untimed start of each kind first.
  time_child("vorn", home);  // warm-up: caches, shader and font state
  time_child("bare", home);
  // Within each round, ours and the peer alternate.
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(time_child("vorn", home));
    peer.push_back(time_child("bare", home));
  }
  bench::print_ratio("cold start to first paint", "bare GTK window with one WebKitGTK view", {median(ours), median(peer)}, "ms", 48);
  std::filesystem::remove_all(home);
  std::fflush(stdout);
  ::_exit(0);
}
