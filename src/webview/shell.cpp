/*
 * Owns the windows, their web views and the web context, and routes traffic between the pages and
 * the program. The constructor builds the plugin list and its command table and links itself to
 * the app. build() then creates the web context, schemes, plugin setup and the configured windows,
 * and run() drives the GTK main loop until an exit is requested. Closing flows from GTK signals
 * through request_close, destroy_window and window_destroyed, which notify plugins and keep the
 * pipe list in step. Commands from both transports meet in dispatch_call. Public calls that touch
 * GTK reach the GTK thread through call_main or post_main.
 */
#include "webview/shell.hpp"

#include <utility>

#include "platform/paths.hpp"
#include "platform/session_bus.hpp"
#include "support/environment.hpp"
#include "support/fatal.hpp"
#include "support/log.hpp"
#include "support/random.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "webview/automation.hpp"
#include "webview/core.hpp"
#include "webview/downloads.hpp"
#include "webview/drops.hpp"
#include "webview/error_view.hpp"
#include "webview/main_thread.hpp"
#include "webview/navigation.hpp"
#include "webview/page_ring.hpp"
#include "webview/pages.hpp"
#include "webview/permissions.hpp"
#include "webview/schemes.hpp"
#include "webview/script_calls.hpp"
#include "webview/view_input.hpp"
#include "webview/web_environment.hpp"

namespace vorn::webview {
namespace {

// Every byte is XORed and ORed into diff without stopping at the first mismatch. The loop's length
// therefore depends only on the size, not on where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Reasons not listed in the switch fall through to the generic "ended".
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
  }
  return "ended";
}

gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  Shell& shell = Shell::from(data);
  Window* w = shell.find(view);
  log::error(kShellLog, "web process ended label={} reason={}", w ? w->label : "?", termination_text(reason));
  // An unknown view is only logged. A known window goes through page_lost, which may reload the
  // page or show the error view.
  if (w) shell.page_lost(*w);
  return TRUE;
}

// Returning TRUE stops GTK's default destruction so that request_close decides. A widget that is
// not one of the shell's windows gets FALSE and closes normally.
gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  Shell& shell = Shell::from(data);
  for (Window* w : shell.windows()) {
    if (GTK_WIDGET(w->gtk) != widget) continue;
    shell.request_close(*w);
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  Shell& shell = Shell::from(data);
  for (Window* w : shell.windows())
    if (GTK_WIDGET(w->gtk) == widget) shell.window_destroyed(w);
}

// These flags are what the window-state plugin reads when deciding which geometry to save.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* ev, gpointer data) {
  Shell& shell = Shell::from(data);
  for (Window* w : shell.windows()) {
    if (GTK_WIDGET(w->gtk) != widget) continue;
    w->maximized = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->minimized = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    w->fullscreen = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  }
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
  Shell& shell = Shell::from(data);
  for (Window* w : shell.windows())
    if (GTK_WIDGET(w->gtk) == widget) {
      // Each configure event sends the window both a resize and a move event with the event's own
      // size and position.
      shell.emit_to(w->label, "vorn://resize", {{"width", ev->width}, {"height", ev->height}});
      shell.emit_to(w->label, "vorn://move", {{"x", ev->x}, {"y", ev->y}});
    }
  return FALSE;
}

gboolean on_focus(GtkWidget* widget, GdkEventFocus* ev, gpointer data) {
  Shell& shell = Shell::from(data);
  for (Window* w : shell.windows())
    if (GTK_WIDGET(w->gtk) == widget) shell.emit_to(w->label, "vorn://focus", ev->in != 0);
  return FALSE;
}

}  // namespace

Shell::Shell(std::shared_ptr<ipc::App> app, const config::AppContext& context,
             std::vector<std::unique_ptr<Plugin>> plugins, ShellOptions options)
    : app_(std::move(app)), context_(context), options_(std::move(options)) {
  // This runs first so that calls made from the constructor, and later from build and run, count
  // as being on the GTK thread.
  set_main_thread();
  // A failed GTK init is only recorded here; build() reports it as an error.
  gtk_ok_ = gtk_init_check(nullptr, nullptr);
  display_opened();
  // A fresh token each run; init_script hands it only to the top document of the program's origin.
  token_ = random_hex(32);
  if (!options_.commands || !options_.host_path) fatal("the shell was built without its command sink or path mapping");

  // The shell's own components come first, then the program's plugins in their order.
  plugins_ = core_components(options_.host_path);
  for (auto& p : plugins) plugins_.push_back(std::move(p));
  // Commands are keyed as "plugin:" + plugin name + "|" + command, for example
  // "plugin:window-state|save_window_state". emplace keeps the first entry when two plugins
  // produce the same key.
  for (auto& p : plugins_)
    for (auto& c : p->commands())
      plugin_commands_.emplace("plugin:" + std::string(p->name()) + "|" + c.name, std::move(c));

  app_->windows = this;
  // The no-op deleter means this shared_ptr never owns the shell. The destructor clears the sink
  // again.
  app_->set_event_sink(std::shared_ptr<ipc::EventSink>(this, [](ipc::EventSink*) {}));
}

Shell::~Shell() {
  *alive_ = false;
  for (auto& [label, w] : windows_) {
    w->pipe->close();
    if (w->gtk) {
      // Handlers are disconnected before destroying, so on_destroy cannot call window_destroyed
      // while this loop walks windows_.
      g_signal_handlers_disconnect_by_data(w->gtk, this);
      g_signal_handlers_disconnect_by_data(w->view, this);
      // While the error view is shown, the web view sits outside the window with an extra
      // reference, so it is destroyed and released separately.
      if (w->error_view) {
        gtk_widget_destroy(GTK_WIDGET(w->view));
        g_object_unref(w->view);
      }
      gtk_widget_destroy(GTK_WIDGET(w->gtk));
    }
  }
  windows_.clear();
  app_->windows = nullptr;
  app_->set_event_sink(nullptr);
  if (web_context_) {
    g_signal_handlers_disconnect_by_data(web_context_, this);
    g_object_unref(web_context_);
  }
}

Status Shell::build() {
  if (!gtk_ok_) return err("cannot open a display (is DISPLAY set?)");
  // Without a configured folder, web data and cache live under the platform data folder in
  // "webview/data" and "webview/cache".
  const std::filesystem::path data = options_.web_data_dir.empty() ? platform::data_dir() / "webview" : options_.web_data_dir;
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data / "data").c_str(), "base-cache-directory",
                                      (data / "cache").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  std::filesystem::path extension = options_.page_extension_dir;
  if (extension.empty())
    if (const auto exe = platform::executable_path()) extension = exe->parent_path() / ring::kFolder;
  if (!extension.empty()) webkit_web_context_set_web_extensions_directory(web_context_, extension.c_str());

  serve_schemes(web_context_, this);

  // The pages' own notification permission starts granted, so the page interface just works.
  GList* allowed = g_list_append(nullptr, webkit_security_origin_new_for_uri("vorn://localhost/"));
  webkit_web_context_initialize_notification_permissions(web_context_, allowed, nullptr);
  // Freeing the list with webkit_security_origin_unref also releases the origin created for it.
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  watch_downloads(web_context_, *this);

  if (options_.automation) allow_automation(web_context_, this);

  // Setup runs in plugin order, and the first failure ends build with the plugin's name as a
  // prefix.
  for (auto& p : plugins_)
    if (auto st = p->setup(*this); !st) return err(std::string(p->name()) + ": " + st.error());

  // Windows defined with create set to false are skipped. The first creation error ends build.
  for (const auto& def : context_.config.windows) {
    if (!def.create) continue;
    if (auto st = create_window(def); !st) return st;
  }
  return {};
}

int Shell::run(const std::function<void(RunEvent)>& on_event) {
  on_event_ = on_event;
  // GLib's shared bus connection would end the program, shells and all, when the bus goes away
  // (a restarted bus, a logout racing the program). Connecting may wait: not on this thread.
  rt::spawn_blocking([] { (void)platform::hold_shared_bus(); });
  // The Ready handler may already request an exit. The main loop is then skipped, but plugins
  // still get exiting and the owner still gets Exit.
  if (on_event_) on_event_(RunEvent::Ready);
  if (!exit_requested_) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  for (auto& p : plugins_) p->exiting(*this);
  if (on_event_) on_event_(RunEvent::Exit);
  return exit_code_;
}

void Shell::request_exit(int code, bool restart) {
  auto act = [this, code, restart] {
    // exchange lets only the first request take effect. Later calls keep the first exit code and
    // restart choice.
    if (exit_requested_.exchange(true)) return;
    exit_code_ = code;
    restart_ = restart;
    if (on_event_) on_event_(RunEvent::ExitRequested);
    // If the loop is not running yet, run() sees exit_requested_ and never enters it.
    if (running_) gtk_main_quit();
  };
  if (on_main_thread()) {
    act();
    return;
  }
  // From another thread the request is posted, and it is dropped if the shell is gone before it
  // runs.
  post_main([alive = alive_, act] {
    if (*alive) act();
  });
}

std::string Shell::init_script(const std::string& label) const {
  ipc::json values = {{"token", token_}, {"label", label}};
  for (const auto& p : plugins_)
    if (auto v = p->page_values(); !v.is_null()) values[std::string(p->name())] = v;
  // Only the top document of the program's own origin learns the token; framed copies get nothing.
  return "(function(){if(window.top!==window||location.origin!==\"vorn://localhost\")return;"
         "Object.defineProperty(window,\"__VORN__\",{value:Object.freeze(" +
         values.dump() + ")});})();";
}

Window* Shell::create_window_now(const config::WindowDefinition& def, Status& status) {
  // Labels are unique keys. A duplicate sets the status and creates nothing.
  if (windows_.count(def.label)) {
    status = err("a window with label `" + def.label + "` already exists");
    return nullptr;
  }
  auto w = std::make_unique<Window>();
  w->label = def.label;
  w->shell = this;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string script = init_script(def.label);
  // The script is injected only into top frames whose address matches this pattern. The script
  // itself repeats the origin check.
  const gchar* allow[] = {"vorn://localhost/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  take_script_calls(ucm, this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, env_var("VORN_DEVTOOLS").has_value());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Voice input records in the main window; a driven program records from WebKit's mock devices.
  webkit_settings_set_enable_media_stream(settings, def.label == "main");
  webkit_settings_set_enable_mock_capture_devices(settings, options_.automation);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  w->pipe = std::make_shared<ViewPipe>(w->view);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->gtk = GTK_WINDOW(win);
  gtk_window_set_title(w->gtk, def.title.c_str());
  gtk_window_set_default_size(w->gtk, static_cast<int>(def.width), static_cast<int>(def.height));
  // A minimum size is set only when both minimum width and minimum height are given.
  if (def.min_width && def.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(*def.min_width);
    hints.min_height = static_cast<int>(*def.min_height);
    gtk_window_set_geometry_hints(w->gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w->gtk, def.resizable);
  gtk_window_set_decorated(w->gtk, def.decorations);
  gtk_window_set_keep_above(w->gtk, def.always_on_top);
  w->always_on_top = def.always_on_top;
  gtk_window_set_skip_taskbar_hint(w->gtk, def.skip_taskbar);
  gtk_window_set_accept_focus(w->gtk, def.focusable);
  gtk_window_set_focus_on_map(w->gtk, def.focus);
  gtk_window_set_deletable(w->gtk, def.closable);
  if (def.center) gtk_window_set_position(w->gtk, GTK_WIN_POS_CENTER);
  if (def.parent) {
    if (Window* parent = find(*def.parent)) {
      gtk_window_set_transient_for(w->gtk, parent->gtk);
      gtk_window_set_destroy_with_parent(w->gtk, TRUE);
    }
  }
  // The pixbuf reads context_.icon as 32 by 32 RGBA pixels with a row stride of 128, which is 4096
  // bytes. No free function is passed, so the pixels stay owned by the context.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                             nullptr, nullptr);
  gtk_window_set_icon(w->gtk, icon);
  g_object_unref(icon);
  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    // The RGBA visual is used only when the screen offers one. The view's background is cleared
    // either way.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

  keep_navigation(w->view, this);
  answer_permissions(w->view, this);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  attach_view_input(w->view);
  if (def.drag_drop) accept_file_drops(w->view, this);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), this);

  // The pointer is taken before the unique_ptr moves into the map.
  Window* raw = w.get();
  windows_.emplace(def.label, std::move(w));
  {
    // emit and emit_to read pipes_ under this same lock.
    std::lock_guard lock(pipes_m_);
    pipes_.emplace_back(def.label, raw->pipe);
  }
  // Plugins see the window before it is shown or loads its page, so the window-state restore
  // applies first.
  for (auto& p : plugins_) p->window_created(*this, *raw);

  gtk_widget_show(GTK_WIDGET(raw->view));
  if (def.maximized) gtk_window_maximize(raw->gtk);
  if (def.fullscreen) gtk_window_fullscreen(raw->gtk);
  if (def.visible) gtk_widget_show(win);
  // The page address is kept so that reload_page can load it again after a lost page.
  raw->page_uri = std::string(kOrigin) + "/" + def.url;
  webkit_web_view_load_uri(raw->view, raw->page_uri.c_str());
  return raw;
}

bool Shell::has_window(std::string_view label) {
  // has_window and the calls below run their lambda through call_main and return its result. An
  // unknown label gives "window not found".
  return call_main([&] { return find(label) != nullptr; });
}

Status Shell::create_window(const config::WindowDefinition& def) {
  return call_main([&]() -> Status {
    Status st;
    create_window_now(def, st);
    return st;
  });
}

namespace {
Status no_window(std::string_view label) { return err("window not found: " + std::string(label)); }
}  // namespace

Status Shell::set_always_on_top(std::string_view label, bool on) {
  return call_main([&]() -> Status {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_window_set_keep_above(w->gtk, on);
    w->always_on_top = on;
    return {};
  });
}

Status Shell::show(std::string_view label) {
  return call_main([&]() -> Status {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_show(GTK_WIDGET(w->gtk));
    return {};
  });
}

Status Shell::set_focus(std::string_view label) {
  return call_main([&]() -> Status {
    Window* w = find(label);
    if (!w) return no_window(label);
    gtk_window_present(w->gtk);
    return {};
  });
}

void Shell::emit(std::string_view event, const ipc::json& payload) {
  // The pipes are copied under the lock and delivered to after it is released, so delivery never
  // holds pipes_m_.
  std::vector<std::shared_ptr<ViewPipe>> pipes;
  {
    std::lock_guard lock(pipes_m_);
    for (auto& [label, pipe] : pipes_) pipes.push_back(pipe);
  }
  for (auto& p : pipes) p->deliver_event(event, payload);
}

void Shell::emit_to(std::string_view label, std::string_view event, const ipc::json& payload) {
  std::vector<std::shared_ptr<ViewPipe>> pipes;
  {
    std::lock_guard lock(pipes_m_);
    for (auto& [l, pipe] : pipes_)
      if (l == label) pipes.push_back(pipe);
  }
  for (auto& p : pipes) p->deliver_event(event, payload);
}

Window* Shell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Window* Shell::find(WebKitWebView* view) {
  // Linear search over all windows. A view that belongs to no window gives nullptr.
  for (auto& [label, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

std::vector<Window*> Shell::windows() {
  std::vector<Window*> out;
  for (auto& [label, w] : windows_) out.push_back(w.get());
  return out;
}

void Shell::request_close(Window& w) {
  // A page that listens for close requests decides for itself; otherwise the window is destroyed
  // at once.
  if (w.pipe->listens("vorn://close-requested")) {
    emit_to(w.label, "vorn://close-requested", nullptr);
    return;
  }
  destroy_window(w);
}

void Shell::page_lost(Window& w) {
  // Its listeners went with it: a close request now closes the window at once.
  w.pipe->page_gone();
  w.has_document = false;
  w.reload_uri.reset();
  if (exit_requested_ || w.closing_notified || w.error_view) return;
  const auto now = std::chrono::steady_clock::now();
  // again is true when this loss comes within kReloadWindow of the previous one. The first loss
  // reloads the page, and a second loss inside that span shows the error view instead.
  const bool again = w.page_lost_at && now - *w.page_lost_at < kReloadWindow;
  w.page_lost_at = now;
  // Work is captured by label and alive flag because it may run after the window or shell is gone.
  auto next = [this, alive = alive_, label = w.label, again] {
    if (!*alive || exit_requested_) return;
    Window* win = find(label);
    if (!win || win->closing_notified) return;
    // A page that keeps ending is not loaded over and over.
    if (again) return show_error_view(*win);
    reload_page(*win, true);
  };
  // With no page_lost hook the next step runs now. Otherwise the hook runs on a blocking thread
  // and the step is posted back to the GTK thread.
  if (!options_.page_lost) return next();
  rt::spawn_blocking([lost = options_.page_lost, label = w.label, next] {
    lost(label);
    post_main(next);
  });
}

void Shell::reload_page(Window& w, bool notice) {
  std::string uri = w.page_uri;
  if (notice) uri += (uri.find('?') == std::string::npos ? "?" : "&") + std::string("reloaded=1");
  log::info(kShellLog, "loading the page again label={}", w.label);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

void Shell::show_error_view(Window& w) {
  const std::string label = w.label;
  auto reload = [this, alive = alive_, label] {
    if (!*alive) return;
    Window* win = find(label);
    if (!win || !win->error_view) return;
    // error_view is cleared before the widget is destroyed. The view then goes back into the
    // window and its extra reference is dropped.
    gtk_widget_destroy(std::exchange(win->error_view, nullptr));
    gtk_container_add(GTK_CONTAINER(win->gtk), GTK_WIDGET(win->view));
    g_object_unref(win->view);
    reload_page(*win, false);
  };
  auto close = [this, alive = alive_, label] {
    if (!*alive) return;
    if (Window* win = find(label)) request_close(*win);
  };
  log::warn(kShellLog, "the page ended again soon after it was loaded; not loading it on its own label={}", label);
  // The view leaves the window until Reload, held here meanwhile.
  g_object_ref(w.view);
  gtk_container_remove(GTK_CONTAINER(w.gtk), GTK_WIDGET(w.view));
  w.error_view = make_error_view(reload, close);
  gtk_container_add(GTK_CONTAINER(w.gtk), w.error_view);
  gtk_widget_show(GTK_WIDGET(w.gtk));
}

void Shell::destroy_window(Window& w) {
  // Plugins see the window while it still has its geometry.
  if (!w.closing_notified) {
    w.closing_notified = true;
    for (auto& p : plugins_) p->window_closing(*this, w);
  }
  gtk_widget_destroy(GTK_WIDGET(w.gtk));
}

void Shell::window_destroyed(Window* w) {
  auto it = windows_.find(w->label);
  if (it == windows_.end()) return;
  // The window is taken out of the map but kept alive in owned until this function ends, so
  // plugins can still read it below.
  std::unique_ptr<Window> owned = std::move(it->second);
  windows_.erase(it);
  if (owned->error_view) {
    // The view was out of the window, held by it: it goes now.
    owned->error_view = nullptr;
    g_signal_handlers_disconnect_by_data(owned->view, this);
    gtk_widget_destroy(GTK_WIDGET(owned->view));
    g_object_unref(owned->view);
  }
  if (!owned->closing_notified)
    for (auto& p : plugins_) p->window_closing(*this, *owned);
  owned->pipe->close();
  {
    std::lock_guard lock(pipes_m_);
    // The pipe is removed by identity, so events stop going to this window.
    std::erase_if(pipes_, [&](const auto& e) { return e.second == owned->pipe; });
  }
  if (on_event_) on_event_(RunEvent::WindowEvent);
  // The application ends with its last window.
  if (windows_.empty()) request_exit(0);
}

uint32_t Shell::add_resource(std::shared_ptr<void> value) {
  std::lock_guard lock(resources_m_);
  // Ids increase by one per add. Closing an id never hands it out again while the counter keeps
  // rising.
  const uint32_t rid = next_rid_++;
  resources_.emplace(rid, std::move(value));
  return rid;
}

std::shared_ptr<void> Shell::resource(uint32_t rid) {
  std::lock_guard lock(resources_m_);
  auto it = resources_.find(rid);
  // An unknown or closed id gives an empty pointer.
  return it == resources_.end() ? nullptr : it->second;
}

bool Shell::close_resource(uint32_t rid) {
  std::lock_guard lock(resources_m_);
  // true only when the id was present.
  return resources_.erase(rid) > 0;
}

bool Shell::token_matches(std::string_view token) const { return same_secret(token, token_); }

void Shell::dispatch_call(Window& w, std::string command, ipc::Headers headers,
                          std::variant<ipc::json, std::vector<uint8_t>> payload, ipc::Responder responder) {
  ipc::Request req;
  req.command = std::move(command);
  req.payload = std::move(payload);
  req.headers = std::move(headers);
  req.app = app_.get();
  req.channels = w.document_sink();
  req.window_label = w.label;
  req.responder = std::move(responder);
  if (text::starts_with(req.command, "plugin:")) {
    // Plugin commands are checked against the security policy with the calling window's label.
    // Other commands go to the program's command sink without this check.
    if (auto st = context_.security().check_command(req.command, req.window_label, true); !st) {
      req.responder.reject(st.error());
      return;
    }
    submit_plugin(std::move(req));
    return;
  }
  options_.commands->submit(std::move(req));
}

void Shell::submit_plugin(ipc::Request req) {
  auto it = plugin_commands_.find(req.command);
  // Plugin commands not in the table are rejected; known ones are scheduled with the mode their
  // plugin declared.
  if (it == plugin_commands_.end()) return req.responder.reject(ipc::unknown_command(req.command));
  options_.commands->schedule(it->second.mode, std::move(req), it->second.handler);
}

}  // namespace vorn::webview
