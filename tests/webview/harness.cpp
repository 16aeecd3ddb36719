/*
 * Supplies the test harness that drives a real shell from the test's thread by pumping the default
 * GLib main context. ShellFixture points HOME and the XDG folders at a temporary directory, packs
 * the fixture pages with the bridge client script, and builds the context, app state and shell. A
 * recording sink sits in front of the program's dispatcher. js() and plugin_call() start
 * asynchronous work and then pump the loop until their callbacks store a result, so every call
 * must come from the thread that owns the loop. LoopbackPage serves one fixed page over HTTP on a
 * background thread.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/assembly.hpp"
#include "lib/dispatch.hpp"
#include "webview/main_thread.hpp"

namespace vorn::test {

// The predicate is checked before the deadline, so one that already holds returns true even with a
// zero limit. Each round drains every pending event without blocking, then sleeps half a
// millisecond only if nothing was pending, which keeps an idle wait from spinning.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    bool any = false;
    while (g_main_context_iteration(nullptr, FALSE)) any = true;
    if (!any) g_usleep(500);
  }
  return true;
}

void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  // The pump limit is one second longer than the span, so the deadline predicate always turns true
  // before pump_until could give up; the result is ignored.
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, span + std::chrono::seconds(1));
}

const char* const kFixtureClient = R"JS(
(() => {
  const V = window.__VORN__;
  const chans = new Map();
  const listeners = new Map();
  const b64 = (s) => Uint8Array.fromBase64 ? Uint8Array.fromBase64(s) : Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
  // Byte messages are acknowledged on arrival unless the test holds them (window.holdAcks).
  const acks = new Map();
  const closed = new Set();
  let waiter = null;
  const take = () => {
    const t = [...[...acks].map(([i, n]) => i + " " + n), ...[...closed].map((i) => i + " c")].join(",");
    acks.clear(); closed.clear(); return t;
  };
  window.releaseAcks = () => { window.holdAcks = false; if (waiter && (acks.size || closed.size)) { const w = waiter; waiter = null; w(take()); } };
  window.__VORN_RX__ = {
    // Byte messages as Base64 (window.viaBase64 counts them) or copied out of the ring.
    c(id, s) { window.viaBase64 = (window.viaBase64 || 0) + 1; this.b(id, b64(s)); },
    b(id, b) {
      const h = chans.get(id); if (h) h(b);
      acks.set(id, (acks.get(id) || 0) + b.length);
      if (!window.holdAcks) window.releaseAcks();
    },
    j(id, v) { const h = chans.get(id); if (h) h(v); },
    e(ev, p) { for (const f of listeners.get(ev) || []) f(p); },
    a() { return window.holdAcks ? "" : take(); },
    w() { if (!window.holdAcks && (acks.size || closed.size)) return Promise.resolve(take()); if (waiter) waiter(""); return new Promise((r) => (waiter = r)); },
  };
  async function post(cmd, body, headers) {
    const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd),
      { method: "POST", body, headers: { ...headers, "x-vorn-token": V ? V.token : "" } });
    const text = await r.text();
    if (!r.ok) throw text;
    return JSON.parse(text);
  }
  async function message(m) {
    let a;
    try { a = await window.webkit.messageHandlers.vorn.postMessage(m); } catch (e) { throw e.message; }
    if (a[0] !== "1") throw a.slice(1);
    return JSON.parse(a.slice(1));
  }
  let next = 1;
  window.t = {
    label: V ? V.label : null,
    // Script messages, the bridge's fast path.
    invoke: (cmd, args = {}) => message([V ? V.token : "", cmd, JSON.stringify(args)]),
    raw: (cmd, bytes, headers = {}) => message([V ? V.token : "", cmd, null, headers, bytes.toBase64()]),
    // The same calls POSTed to the ipc scheme.
    invokeScheme: (cmd, args = {}) => post(cmd, new TextEncoder().encode(JSON.stringify(args)), { "content-type": "application/json" }),
    rawScheme: (cmd, bytes, headers = {}) => post(cmd, bytes, { ...headers, "content-type": "application/octet-stream" }),
    channel(handler) { const id = next++; chans.set(id, handler); return "__CHANNEL__:" + id; },
    // Closes a channel the way the page's bridge does: the back end hears of it with the acknowledgements.
    close(ref) { const id = Number(ref.split(":")[1]); chans.delete(id); closed.add(id); if (!window.holdAcks) window.releaseAcks(); },
    async listen(ev, f) {
      if (!listeners.has(ev)) { listeners.set(ev, []); await window.t.invoke("plugin:event|listen", { event: ev }); }
      listeners.get(ev).push(f);
    },
    events: [],
  };
})();
)JS";

namespace {

// Every fixture page has one inline script and loads the client from /assets/t.js, so pages reach
// the bridge through a packed script file; the title tells the pages apart.
std::string page(const std::string& title, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><script>window.hashed = 1;</script><script src=\"/assets/t.js\"></script></head><body>" + body +
         "</body></html>";
}

}  // namespace

// Each of the four variables is set to its own fresh subfolder of the temporary directory, so the
// platform's data, config and cache paths resolve inside it for the fixture's lifetime.
ShellFixture::ShellFixture(Options options) {
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    env_.emplace_back(var, dir_.mkdir(var).string());
  std::vector<config::SourceFile> files = {
      {"/index.html", page("Fixture main")},
      {"/settings.html", page("Fixture settings")},
      {"/assets/t.js", kFixtureClient},
  };
  for (auto& f : options.files) files.push_back(std::move(f));
  // prepare runs after the environment points at the private folders and before anything is packed
  // or built, so files it writes are there when plugins first read them.
  if (options.prepare) options.prepare();
  // The pack, the table over it and the context built from the table are emplaced in this order
  // and kept as members, because each later one is built from the one before and all must outlive
  // the shell.
  packed_.emplace(config::PackedAssets::pack(std::move(files), 1));
  table_.emplace(packed_->table());
  context_.emplace(config::build_app_context(*table_));
  // With the configured windows cleared, the shell starts with no window at all; the plugin tests
  // run their commands under a label without a page.
  if (!options.main_window) context_->config.windows.clear();

  app_ = std::make_shared<ipc::App>();
  lib::LaunchValues launch;
  launch.dir = dir_.path().string();
  launch.files = {(dir_.path() / "a.txt").string()};
  lib::register_states(*app_, std::move(launch));

  webview::ShellOptions so;
  // Every request is recorded, with its raw body or its JSON arguments, under the lock that
  // recorded() also takes. The intercept's true answer keeps the request from reaching the
  // dispatcher; without an intercept every request goes on.
  so.commands = std::make_shared<InterceptingSink>([this, intercept = options.intercept](ipc::Request& r) {
    Recorded rec{r.command, r.window_label, r.headers, std::nullopt, nullptr};
    if (r.is_raw())
      rec.raw = r.raw_body();
    else
      rec.args = *r.args();
    {
      std::lock_guard lock(m_);
      recorded_.push_back(std::move(rec));
    }
    return intercept && intercept(r);
  });
  so.host_path = lib::page_host_path;
  so.web_data_dir = dir_.path() / "web";
  so.automation = options.automation;
  so.page_lost = options.page_lost;
  so.page_extension_dir = options.page_extension_dir;
  shell_ = std::make_unique<webview::Shell>(app_, *context_, std::move(options.plugins), std::move(so));
  auto st = shell_->build();
  // A build failure is reported but not fatal, so the constructor still finishes and the test goes
  // on against the unbuilt shell.
  if (!st) ADD_FAILURE() << "shell did not build: " << st.error();
}

ShellFixture::~ShellFixture() {
  // The shell is destroyed first and the loop pumped briefly, so teardown callbacks run while the
  // app, context, assets, environment and temporary directory are still alive; members are
  // destroyed afterwards in reverse order of declaration.
  shell_.reset();
  pump_for(std::chrono::milliseconds(20));
}

std::vector<Recorded> ShellFixture::recorded() {
  std::lock_guard lock(m_);
  // Returns a copy, so callers inspect it without holding the lock while the loop keeps recording.
  return recorded_;
}

bool ShellFixture::wait_ready(const std::string& label, std::chrono::milliseconds limit) {
  return pump_until(
      [&] {
        webview::Window* w = shell_->find(label);
        if (!w || webkit_web_view_is_loading(w->view)) return false;
        auto r = js(label, "return typeof window.t === 'object';", std::chrono::seconds(5));
        return r && *r == true;
      },
      limit);
}

// body is run as the body of an async function, so it may await and returns its value with return.
// An undefined result becomes JSON null.
Result<ipc::json> ShellFixture::js(const std::string& label, const std::string& body, std::chrono::milliseconds limit) {
  webview::Window* w = shell_->find(label);
  if (!w) return err("no window " + label);
  struct Out {
    bool done = false;
    std::optional<std::string> json;
    std::string error;
  };
  auto out = std::make_shared<Out>();
  // A heap copy of the shared pointer is the callback's user data. The callback takes ownership
  // and frees it, so Out stays alive even if js() has already returned on timeout.
  auto* holder = new std::shared_ptr<Out>(out);
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> h(static_cast<std::shared_ptr<Out>*>(data));
        Out& o = **h;
        GError* e = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &e);
        if (!v) {
          o.error = e ? e->message : "script failed";
          if (e) g_error_free(e);
        } else {
          if (jsc_value_is_undefined(v)) {
            o.json = "null";
          } else {
            char* s = jsc_value_to_json(v, 0);
            o.json = s ? s : "null";
            g_free(s);
          }
          g_object_unref(v);
        }
        o.done = true;
      },
      holder);
  // On timeout the call is abandoned but still pending; its late callback writes only into the
  // shared Out.
  if (!pump_until([&] { return out->done; }, limit)) return err("script timed out");
  if (!out->json) return err(out->error);
  return ipc::json::parse(*out->json);
}

ipc::Answer ShellFixture::plugin_call(const std::string& command, const ipc::json& args, const std::string& window) {
  // The answer slot and its mutex are shared with the responder, so a reply that arrives after
  // this function has returned still has somewhere to go.
  auto answer = std::make_shared<std::optional<ipc::Answer>>();
  auto m = std::make_shared<std::mutex>();
  ipc::Request req;
  req.command = command;
  req.payload = args;
  req.app = app_.get();
  req.window_label = window;
  // Channels come from the window's document sink only when a window with that label exists;
  // otherwise the request carries none.
  if (webview::Window* w = shell_->find(window)) req.channels = w->document_sink();
  req.responder = ipc::Responder([answer, m](ipc::Answer a) {
    std::lock_guard lock(*m);
    *answer = std::move(a);
  });
  // The same grant check the shell applies to a local page runs here first, so a refused command
  // answers with the ACL text and is never submitted.
  if (auto st = context_->security().check_command(command, window, true); !st) return {false, st.error()};
  shell_->submit_plugin(std::move(req));
  // Uses the default twenty-second limit; if no answer arrives by then, the result is a failed
  // answer reading "<no answer>".
  pump_until([&] {
    std::lock_guard lock(*m);
    return answer->has_value();
  });
  std::lock_guard lock(*m);
  return answer->value_or(ipc::Answer{false, "<no answer>"});
}

LoopbackPage::LoopbackPage(std::string html) : html_(std::move(html)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The address is zero-initialised, so the port is 0 and the kernel picks a free loopback port;
  // getsockname then reads back which one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // poll wakes every 50 ms, so stop_ is seen within that time. Each connection is read only until
  // the blank line that ends the headers, or until the peer closes. The request is ignored, and
  // the same page is answered with Connection: close before the socket is closed.
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      const std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
      [[maybe_unused]] auto w = ::write(c, resp.data(), resp.size());
      ::close(c);
    }
  });
}

LoopbackPage::~LoopbackPage() {
  // The listening socket is closed only after the thread has joined, since the thread polls and
  // accepts on it until it sees stop_.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string LoopbackPage::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vorn::test
