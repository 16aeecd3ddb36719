#include "webview/shell.hpp"

#include <libsoup/soup.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/dispatch.hpp"
#include "platform/paths.hpp"
#include "platform/session_bus.hpp"
#include "support/log.hpp"
#include "support/random.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "webview/core.hpp"
#include "webview/downloads.hpp"
#include "webview/error_view.hpp"
#include "webview/main_thread.hpp"
#include "webview/media.hpp"
#include "webview/page_ring.hpp"
#include "webview/pages.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/view_input.hpp"

namespace vorn::webview {
namespace {

constexpr std::string_view kTarget = "vorn_lib::webview";

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool is_own_uri(std::string_view uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri == kOrigin || uri.substr(0, prefix.size()) == prefix;
}

Shell* shell_of(gpointer data) { return static_cast<Shell*>(data); }

// Links that leave the program's origin go to the system's opener (its URL scope applies).
void hand_to_opener(Shell& shell, std::string uri) {
  const config::SecurityPolicy& policy = shell.context().security();
  rt::spawn_blocking([&policy, uri = std::move(uri)] {
    if (auto st = plugins::open_url(policy, uri); !st) log::warn(kTarget, "link not opened: {}", st.error());
  });
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Shell& shell = *shell_of(data);
  Window* w = shell.find(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own; a link meant for a new window goes to the opener.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && webkit_navigation_action_is_user_gesture(action) && !is_own_uri(uri)) hand_to_opener(shell, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (w && uri) {
      const WebKitNavigationType nav = webkit_navigation_action_get_navigation_type(action);
      w->last_nav_uri = uri;
      w->last_nav_was_link = nav == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && webkit_navigation_action_is_user_gesture(action);
      // Only the page itself (or the program) can reload the top document: a frame of another origin
      // may set top.location but never call its reload().
      const char* current = webkit_web_view_get_uri(view);
      if (nav == WEBKIT_NAVIGATION_TYPE_RELOAD && current && std::strcmp(current, uri) == 0) w->reload_uri = uri;
    }
    // Frames may navigate where the policy's frame-src lets them; the top document is pinned at its response.
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
    if (uri && is_own_uri(uri)) {
      // Once a page is up, loading another document over it would end its terminals: only the
      // page's own reload may.
      const bool allowed = !w || !w->has_document || w->reload_uri == uri;
      if (w) w->reload_uri.reset();
      if (allowed) return FALSE;
      log::warn(kTarget, "navigation of the top document refused: {}", uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (w && uri && w->last_nav_was_link && w->last_nav_uri == uri) hand_to_opener(shell, uri);
    log::warn(kTarget, "navigation away from the program's pages refused: {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  log::warn(kTarget, "a page tried to open a window; refused");
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (Window* w = shell_of(data)->find(view)) {
    w->has_document = true;
    w->pipe->new_document();
  }
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  // Desktop notifications are allowed. The microphone (voice input) only for the main window while
  // it shows our own page: WebKit names no requesting frame, and other origins' frames are kept
  // from the microphone by the default permissions policy. Everything else is denied.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const Window* w = shell_of(data)->find(view);
    const char* uri = webkit_web_view_get_uri(view);
    const bool ours = w && w->label == "main" && uri && is_own_uri(uri);
    if (ours && webkit_user_media_permission_is_for_audio_device(media) && !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    log::warn(kTarget, "media capture refused: {}", uri ? uri : "");
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

// A page's own notifications go to the desktop's service straight away, the same way the plugin's do
// (left to itself the web view can drop the first one while it is still connecting).
gboolean on_show_notification(WebKitWebView*, WebKitNotification* n, gpointer data) {
  const char* title = webkit_notification_get_title(n);
  const char* body = webkit_notification_get_body(n);
  plugins::show_page_notification(shell_of(data)->context().package().product_name, title ? title : "", body ? body : "");
  return TRUE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
  }
  return "ended";
}

gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  Shell& shell = *shell_of(data);
  Window* w = shell.find(view);
  log::error(kTarget, "web process ended label={} reason={}", w ? w->label : "?", termination_text(reason));
  if (w) shell.page_lost(*w);
  return TRUE;
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  Shell& shell = *shell_of(data);
  for (Window* w : shell.windows()) {
    if (GTK_WIDGET(w->gtk) != widget) continue;
    shell.request_close(*w);
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  Shell& shell = *shell_of(data);
  for (Window* w : shell.windows())
    if (GTK_WIDGET(w->gtk) == widget) shell.window_destroyed(w);
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* ev, gpointer data) {
  Shell& shell = *shell_of(data);
  for (Window* w : shell.windows()) {
    if (GTK_WIDGET(w->gtk) != widget) continue;
    w->maximized = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->minimized = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    w->fullscreen = ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  }
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
  Shell& shell = *shell_of(data);
  for (Window* w : shell.windows())
    if (GTK_WIDGET(w->gtk) == widget) {
      shell.emit_to(w->label, "vorn://resize", {{"width", ev->width}, {"height", ev->height}});
      shell.emit_to(w->label, "vorn://move", {{"x", ev->x}, {"y", ev->y}});
    }
  return FALSE;
}

gboolean on_focus(GtkWidget* widget, GdkEventFocus* ev, gpointer data) {
  Shell& shell = *shell_of(data);
  for (Window* w : shell.windows())
    if (GTK_WIDGET(w->gtk) == widget) shell.emit_to(w->label, "vorn://focus", ev->in != 0);
  return FALSE;
}

// Files dragged onto a window arrive as drag-and-drop events with their paths and position.
bool offers_files(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
  return false;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  Window* w = shell_of(data)->find(WEBKIT_WEB_VIEW(widget));
  if (!w || !gtk_drag_dest_find_target(widget, ctx, nullptr) || !offers_files(ctx)) return FALSE;
  const ipc::json pos = {{"x", x}, {"y", y}};
  if (!w->drag_entered) {
    w->drag_entered = true;
    shell_of(data)->emit_to(w->label, "vorn://drag-enter", {{"paths", ipc::json::array()}, {"position", pos}});
  }
  shell_of(data)->emit_to(w->label, "vorn://drag-over", {{"position", pos}});
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  Window* w = shell_of(data)->find(WEBKIT_WEB_VIEW(widget));
  if (!w || !w->drag_entered) return;
  w->drag_entered = false;
  shell_of(data)->emit_to(w->label, "vorn://drag-leave", nullptr);
}

// GTK emits drag-leave right before drag-drop, so a drop is taken on what the drag offers, not on
// the entered state that the leave has just cleared.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  Window* w = shell_of(data)->find(WEBKIT_WEB_VIEW(widget));
  if (!w || !offers_files(ctx)) return FALSE;
  w->drop_pending = true;
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint, guint time,
                  gpointer data) {
  Window* w = shell_of(data)->find(WEBKIT_WEB_VIEW(widget));
  if (!w || !w->drop_pending) return;
  w->drop_pending = false;
  w->drag_entered = false;
  // GTK runs this handler before the web view's own, so the page never sees the raw drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  ipc::json paths = ipc::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(sel)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(text::utf8_lossy(std::string_view(path)));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  shell_of(data)->emit_to(w->label, "vorn://drag-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
  gtk_drag_finish(ctx, TRUE, FALSE, time);
}

// A command posted as a script message: [token, command, JSON text], or for a raw body
// [token, command, null, headers, Base64 of the bytes] (typed arrays do not cross as bytes).
// The answer is a text: "1" and the JSON value, or "0" and the failure text.
gboolean on_script_call(WebKitUserContentManager* ucm, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer data) {
  Shell& shell = *shell_of(data);
  Window* w = nullptr;
  for (Window* c : shell.windows())
    if (webkit_web_view_get_user_content_manager(c->view) == ucm) w = c;
  auto text_at = [&](unsigned i) -> std::string {
    JSCValue* v = jsc_value_object_get_property_at_index(msg, i);
    std::string out;
    if (v && jsc_value_is_string(v)) {
      char* t = jsc_value_to_string(v);
      out = t ? t : "";
      g_free(t);
    }
    if (v) g_object_unref(v);
    return out;
  };
  if (!w || !jsc_value_is_array(msg) || !shell.token_matches(text_at(0))) {
    log::warn(kTarget, "script call refused");
    webkit_script_message_reply_return_error_message(reply, "IPC call refused: the caller is not a page of this program");
    return TRUE;
  }
  std::string command = text_at(1);
  ipc::Responder responder = script_responder(reply, jsc_value_get_context(msg));
  std::variant<ipc::json, std::vector<uint8_t>> payload = ipc::json::object();
  ipc::Headers headers;
  JSCValue* body = jsc_value_object_get_property_at_index(msg, 2);
  if (body && jsc_value_is_null(body)) {
    auto bytes = text::base64_decode(text_at(4));
    if (!bytes) {
      g_object_unref(body);
      responder.reject("invalid body for command " + command);
      return TRUE;
    }
    payload = std::move(*bytes);
    if (JSCValue* h = jsc_value_object_get_property_at_index(msg, 3)) {
      if (jsc_value_is_object(h)) {
        gchar** names = jsc_value_object_enumerate_properties(h);
        for (gchar** n = names; n && *n; ++n) {
          JSCValue* v = jsc_value_object_get_property(h, *n);
          char* t = jsc_value_to_string(v);
          headers.emplace_back(text::to_lower_ascii(*n), t ? t : "");
          g_free(t);
          g_object_unref(v);
        }
        g_strfreev(names);
      }
      g_object_unref(h);
    }
  } else {
    const std::string json_text = text_at(2);
    if (!json_text.empty()) {
      auto parsed = ipc::json::parse(json_text, nullptr, false);
      if (parsed.is_discarded()) {
        if (body) g_object_unref(body);
        responder.reject("invalid JSON body for command " + command);
        return TRUE;
      }
      payload = std::move(parsed);
    }
  }
  if (body) g_object_unref(body);
  shell.dispatch_call(*w, std::move(command), std::move(headers), std::move(payload), std::move(responder));
  return TRUE;
}

void page_scheme(WebKitURISchemeRequest* request, gpointer data) { shell_of(data)->serve_page_request(request); }
void ipc_scheme(WebKitURISchemeRequest* request, gpointer data) { shell_of(data)->serve_ipc_request(request); }

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return shell_of(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  Shell& shell = *shell_of(data);
  const auto& product = shell.context().package();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, product.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(product.semver.major),
                                      static_cast<guint64>(product.semver.minor),
                                      static_cast<guint64>(product.semver.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &shell);
  log::info(kTarget, "automation session started");
}

}  // namespace

bool default_to_drawing_without_compositing(const char* chosen, const std::filesystem::path& dri_dir) {
  if (chosen) return false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dri_dir, ec))
    if (e.path().filename().string().starts_with("renderD")) return false;
  return true;
}

namespace {
std::optional<std::filesystem::path>& page_extension_folder() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}
}  // namespace

void set_page_extension_folder(std::filesystem::path folder) { page_extension_folder() = std::move(folder); }

void prepare_web_environment() {
  // Without a render node, compositing runs in software GL, with its painting threads: a key reached
  // the screen 180 to 330 ms after it was pressed on a loaded machine, against 30 to 50 ms when the
  // web view draws its pages without compositing (which also keeps WebGL). So the view composites
  // only where a GPU does it.
  if (default_to_drawing_without_compositing(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "/dev/dri"))
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

Shell::Shell(std::shared_ptr<ipc::App> app, const config::AppContext& context,
             std::vector<std::unique_ptr<Plugin>> plugins, ShellOptions options)
    : app_(std::move(app)), context_(context), options_(std::move(options)) {
  set_main_thread();
  gtk_ok_ = gtk_init_check(nullptr, nullptr);
  token_ = random_hex(32);
  if (!options_.submit) options_.submit = lib::submit;

  // The shell's own components come first, then the program's plugins in their order.
  plugins_ = core_components();
  for (auto& p : plugins) plugins_.push_back(std::move(p));
  for (auto& p : plugins_)
    for (auto& c : p->commands())
      plugin_commands_.emplace("plugin:" + std::string(p->name()) + "|" + c.name, std::move(c));

  app_->windows = this;
  app_->set_event_sink(std::shared_ptr<ipc::EventSink>(this, [](ipc::EventSink*) {}));
}

Shell::~Shell() {
  *alive_ = false;
  for (auto& [label, w] : windows_) {
    w->pipe->close();
    if (w->gtk) {
      g_signal_handlers_disconnect_by_data(w->gtk, this);
      g_signal_handlers_disconnect_by_data(w->view, this);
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
  const std::filesystem::path data = options_.web_data_dir.empty() ? platform::data_dir() / "webview" : options_.web_data_dir;
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data / "data").c_str(), "base-cache-directory",
                                      (data / "cache").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!page_extension_folder())
    if (const auto exe = platform::executable_path()) page_extension_folder() = exe->parent_path() / ring::kFolder;
  if (page_extension_folder()) webkit_web_context_set_web_extensions_directory(web_context_, page_extension_folder()->c_str());

  webkit_web_context_register_uri_scheme(web_context_, "vorn", page_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "ipc", ipc_scheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "vorn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "vorn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ipc");

  // The pages' own notification permission starts granted, so the page interface just works.
  GList* allowed = g_list_append(nullptr, webkit_security_origin_new_for_uri("vorn://localhost/"));
  webkit_web_context_initialize_notification_permissions(web_context_, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  watch_downloads(web_context_, *this);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  for (auto& p : plugins_)
    if (auto st = p->setup(*this); !st) return err(std::string(p->name()) + ": " + st.error());

  for (const auto& def : context_.config.windows) {
    if (!def.create) continue;
    if (auto st = create_window(def); !st) return st;
  }
  return {};
}

int Shell::run(const std::function<void(lib::RunEvent)>& on_event) {
  on_event_ = on_event;
  // GLib's shared bus connection would end the program, shells and all, when the bus goes away
  // (a restarted bus, a logout racing the program). Connecting may wait: not on this thread.
  rt::spawn_blocking([] { (void)platform::hold_shared_bus(); });
  if (on_event_) on_event_(lib::RunEvent::Ready);
  if (!exit_requested_) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  for (auto& p : plugins_) p->exiting(*this);
  if (on_event_) on_event_(lib::RunEvent::Exit);
  return exit_code_;
}

void Shell::request_exit(int code, bool restart) {
  auto act = [this, code, restart] {
    if (exit_requested_.exchange(true)) return;
    exit_code_ = code;
    restart_ = restart;
    if (on_event_) on_event_(lib::RunEvent::ExitRequested);
    if (running_) gtk_main_quit();
  };
  if (on_main_thread()) {
    act();
    return;
  }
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
  if (windows_.count(def.label)) {
    status = err("a window with label `" + def.label + "` already exists");
    return nullptr;
  }
  auto w = std::make_unique<Window>();
  w->label = def.label;
  w->shell = this;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string script = init_script(def.label);
  const gchar* allow[] = {"vorn://localhost/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  // The fast command path: script messages with a reply, into the same checks and dispatcher.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorn", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::vorn", G_CALLBACK(on_script_call), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, g_getenv("VORN_DEVTOOLS") != nullptr);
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
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                             nullptr, nullptr);
  gtk_window_set_icon(w->gtk, icon);
  g_object_unref(icon);
  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(w->view, "show-notification", G_CALLBACK(on_show_notification), this);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  attach_view_input(w->view);
  if (def.drag_drop) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), this);

  Window* raw = w.get();
  windows_.emplace(def.label, std::move(w));
  {
    std::lock_guard lock(pipes_m_);
    pipes_.emplace_back(def.label, raw->pipe);
  }
  for (auto& p : plugins_) p->window_created(*this, *raw);

  gtk_widget_show(GTK_WIDGET(raw->view));
  if (def.maximized) gtk_window_maximize(raw->gtk);
  if (def.fullscreen) gtk_window_fullscreen(raw->gtk);
  if (def.visible) gtk_widget_show(win);
  raw->page_uri = std::string(kOrigin) + "/" + def.url;
  webkit_web_view_load_uri(raw->view, raw->page_uri.c_str());
  return raw;
}

bool Shell::has_window(std::string_view label) {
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
  const bool again = w.page_lost_at && now - *w.page_lost_at < kReloadWindow;
  w.page_lost_at = now;
  auto next = [this, alive = alive_, label = w.label, again] {
    if (!*alive || exit_requested_) return;
    Window* win = find(label);
    if (!win || win->closing_notified) return;
    // A page that keeps ending is not loaded over and over.
    if (again) return show_error_view(*win);
    reload_page(*win, true);
  };
  if (!options_.page_lost) return next();
  rt::spawn_blocking([lost = options_.page_lost, label = w.label, next] {
    lost(label);
    post_main(next);
  });
}

void Shell::reload_page(Window& w, bool notice) {
  std::string uri = w.page_uri;
  if (notice) uri += (uri.find('?') == std::string::npos ? "?" : "&") + std::string("reloaded=1");
  log::info(kTarget, "loading the page again label={}", w.label);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

void Shell::show_error_view(Window& w) {
  const std::string label = w.label;
  auto reload = [this, alive = alive_, label] {
    if (!*alive) return;
    Window* win = find(label);
    if (!win || !win->error_view) return;
    gtk_widget_destroy(std::exchange(win->error_view, nullptr));
    gtk_container_add(GTK_CONTAINER(win->gtk), GTK_WIDGET(win->view));
    g_object_unref(win->view);
    reload_page(*win, false);
  };
  auto close = [this, alive = alive_, label] {
    if (!*alive) return;
    if (Window* win = find(label)) request_close(*win);
  };
  log::warn(kTarget, "the page ended again soon after it was loaded; not loading it on its own label={}", label);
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
    std::erase_if(pipes_, [&](const auto& e) { return e.second == owned->pipe; });
  }
  if (on_event_) on_event_(lib::RunEvent::WindowEvent);
  // The application ends with its last window.
  if (windows_.empty()) request_exit(0);
}

WebKitWebView* Shell::automation_view() {
  Window* w = find("main");
  if (!w) return nullptr;
  gtk_widget_show(GTK_WIDGET(w->gtk));
  return w->view;
}

uint32_t Shell::add_resource(std::shared_ptr<void> value) {
  std::lock_guard lock(resources_m_);
  const uint32_t rid = next_rid_++;
  resources_.emplace(rid, std::move(value));
  return rid;
}

std::shared_ptr<void> Shell::resource(uint32_t rid) {
  std::lock_guard lock(resources_m_);
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool Shell::close_resource(uint32_t rid) {
  std::lock_guard lock(resources_m_);
  return resources_.erase(rid) > 0;
}

void Shell::serve_page_request(WebKitURISchemeRequest* request) {
  const std::string path = webkit_uri_scheme_request_get_path(request) ?: "/";
  if (text::starts_with(path, kMediaRoute)) return serve_media_request(*this, request, path);
  g_object_ref(request);
  // Decompression runs off the GTK thread; the answer is handed back to it.
  rt::spawn([assets = context_.assets, policy = &context_.security(), request, path] {
    auto answer = std::make_shared<PageAnswer>(serve_page(*assets, *policy, path));
    post_main([request, answer] {
      if (answer->status != 200) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        g_object_unref(request);
        return;
      }
      auto* body = new std::vector<uint8_t>(std::move(answer->body));
      GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                 [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(response, 200, "OK");
      webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      if (answer->csp) soup_message_headers_append(headers, "Content-Security-Policy", answer->csp->c_str());
      soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  });
}

void Shell::serve_ipc_request(WebKitURISchemeRequest* request) {
  // Every call must come from one of our views, from the top document of our origin, with the
  // launch token that only that document was given.
  Window* w = find(webkit_uri_scheme_request_get_web_view(request));
  PostedCall call = read_posted_call(request);
  if (!w || call.method != "POST" || call.origin != kOrigin || !same_secret(call.token, token_)) {
    log::warn(kTarget, "ipc call refused command={} origin={}", call.command, call.origin);
    finish_refusal(request, 403, "IPC call refused: the caller is not a page of this program");
    return;
  }

  ipc::Responder responder = scheme_responder(request);
  const bool json_body = text::starts_with(call.content_type, "application/json");
  const std::string label = w->label;
  read_posted_body(request, [this, alive = alive_, label, call = std::move(call), json_body,
                             responder](std::vector<uint8_t> body) mutable {
    if (!*alive) return;
    Window* win = find(label);
    if (!win) return responder.reject("the window is gone");
    std::variant<ipc::json, std::vector<uint8_t>> payload = ipc::json::object();
    if (!json_body) {
      payload = std::move(body);
    } else if (!body.empty()) {
      auto parsed = ipc::json::parse(body.begin(), body.end(), nullptr, false);
      if (parsed.is_discarded()) return responder.reject("invalid JSON body for command " + call.command);
      payload = std::move(parsed);
    }
    dispatch_call(*win, std::move(call.command), std::move(call.headers), std::move(payload), std::move(responder));
  });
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
    if (auto st = context_.security().check_command(req.command, req.window_label, true); !st) {
      req.responder.reject(st.error());
      return;
    }
    submit_plugin(std::move(req));
    return;
  }
  options_.submit(std::move(req));
}

void Shell::submit_plugin(ipc::Request req) {
  auto it = plugin_commands_.find(req.command);
  if (it == plugin_commands_.end()) return req.responder.reject(lib::unknown_command(req.command));
  lib::schedule(it->second.mode, std::move(req), it->second.handler);
}

}  // namespace vorn::webview
