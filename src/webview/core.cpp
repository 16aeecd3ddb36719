/*
 * Builds the shell's built-in command groups for its pages: app facts, event listening and
 * emitting, window control and queries, web view facts, path handling, resource closing and media.
 * Each group is a plugin whose commands() hands back named Sync handlers. Handlers that touch GTK
 * objects run their body through call_main and return that body's reply. Event handlers reach the
 * calling document's ViewPipe through the request's channel sink, so a listen is tied to the
 * document generation that made it. core_components gathers the groups into one list, while
 * base_directory and is_valid_event_name serve the path and event commands.
 */
#include "webview/core.hpp"

#include <gtk/gtk.h>

#include "platform/paths.hpp"
#include "webview/bridge.hpp"
#include "webview/main_thread.hpp"
#include "webview/media.hpp"
#include "webview/shell.hpp"

namespace vorn::webview {
namespace {

using ipc::json;
using ipc::Reply;
using ipc::Request;
using ipc::Mode;

// Base of the groups defined here. setup only keeps the shell for later use by handlers and always
// reports an empty Status, so handlers that use shell_ rely on setup having run first.
class Component : public Plugin {
 public:
  Status setup(Shell& s) override {
    shell_ = &s;
    return {};
  }

 protected:
  // Null until setup runs.
  Shell* shell_ = nullptr;
};

// ---- app

class AppComponent final : public Component {
 public:
  std::string_view name() const override { return "app"; }
  // The package is fetched from the shell's context on every call rather than captured once, so
  // each answer reads it at the time of the request.
  std::vector<PluginCommand> commands() override {
    auto product = [this] { return shell_->context().package(); };
    return {
        {"name", Mode::Sync, [product](Request&) -> Reply { return ipc::JsonText(json(product().product_name)); }},
        {"version", Mode::Sync, [product](Request&) -> Reply { return ipc::JsonText(json(product().version)); }},
        {"identifier", Mode::Sync, [product](Request&) -> Reply { return ipc::JsonText(json(product().identifier)); }},
        {"shell_version", Mode::Sync,
         [](Request&) -> Reply {
           // The version of the WebKit library in use at run time, joined from its three parts;
           // for example, major 2, minor 40 and micro 5 give "2.40.5".
           return ipc::JsonText(json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                       "." + std::to_string(webkit_get_micro_version())));
         }},
        {"bundle_type", Mode::Sync, [](Request&) -> Reply { return ipc::JsonText(nullptr); }},
        {"supports_multiple_windows", Mode::Sync, [](Request&) -> Reply { return ipc::JsonText(json(true)); }},
        {"register_listener", Mode::Sync, [](Request&) -> Reply { return ipc::JsonText(nullptr); }},
        {"remove_listener", Mode::Sync, [](Request&) -> Reply { return ipc::JsonText(nullptr); }},
    };
  }
};

// ---- event

DocumentSink* document_of(const Request& req) { return dynamic_cast<DocumentSink*>(req.channels.get()); }

// Reads the "event" argument and hands any name that is_valid_event_name rejects to a.fail, naming
// the field and quoting the bad name.
std::string event_arg(const ipc::Args& a) {
  std::string e = a.str("event");
  if (!is_valid_event_name(e)) a.fail("event", "invalid event name: " + e);
  return e;
}

class EventComponent final : public Component {
 public:
  std::string_view name() const override { return "event"; }
  std::vector<PluginCommand> commands() override {
    return {
        {"listen", Mode::Sync,
         [](Request& req) -> Reply {
           const std::string e = event_arg(ipc::Args(req));
           // Only a request that came through a DocumentSink has a document. For any other request
           // the cast yields null, the listen is skipped and the answer is still null. The
           // caller's generation goes along so the pipe can tell a document that has since been
           // replaced.
           if (auto* d = document_of(req)) d->pipe().listen(d->generation(), e);
           return ipc::JsonText(nullptr);
         }},
        {"unlisten", Mode::Sync,
         [](Request& req) -> Reply {
           const std::string e = event_arg(ipc::Args(req));
           // Same rules as listen: there is no effect without a document sink, and the answer is
           // null either way.
           if (auto* d = document_of(req)) d->pipe().unlisten(d->generation(), e);
           return ipc::JsonText(nullptr);
         }},
        {"emit", Mode::Sync,
         [this](Request& req) -> Reply {
           ipc::Args a(req);
           const std::string e = event_arg(a);
           const json* payload = a.get("payload");
           // A missing payload is emitted as JSON null.
           shell_->emit(e, payload ? *payload : json(nullptr));
           return ipc::JsonText(nullptr);
         }},
        {"emit_to", Mode::Sync,
         [this](Request& req) -> Reply {
           ipc::Args a(req);
           const std::string target = a.str("target");
           const std::string e = event_arg(a);
           const json* payload = a.get("payload");
           // The target is passed to the shell as given; nothing here checks it.
           shell_->emit_to(target, e, payload ? *payload : json(nullptr));
           return ipc::JsonText(nullptr);
         }},
    };
  }
};

// ---- window

json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
json pos_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// A null monitor maps to JSON null, and so does a missing model name. The rest has the form
// {"size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1}.
json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_json(r.width, r.height)},
          {"position", pos_json(r.x, r.y)},
          {"scaleFactor", gdk_monitor_get_scale_factor(m)}};
}

class WindowComponent final : public Component {
 public:
  std::string_view name() const override { return "window"; }

  // Runs fn on the GTK thread for the window named by `label` (the caller's own when absent).
  template <class F>
  Reply on(Request& req, F fn) {
    // The label argument is read before switching threads, and the caller's own window label is
    // used when it is absent.
    const std::string label = ipc::Args(req).opt_str("label").value_or(req.window_label);
    return call_main([&]() -> Reply {
      // The window is looked up inside call_main. An unknown label answers with an error, and fn
      // never runs.
      Window* w = shell_->find(label);
      if (!w) return err("window not found: " + label);
      return fn(*w);
    });
  }
  // Wraps a reader whose JSON result becomes the reply.
  PluginCommand query(std::string name, std::function<json(Window&)> fn) {
    return {std::move(name), Mode::Sync, [this, fn](Request& req) {
              return on(req, [&](Window& w) -> Reply { return ipc::JsonText(fn(w)); });
            }};
  }
  // Wraps an effect whose reply is always null once the window is found.
  PluginCommand action(std::string name, std::function<void(Window&)> fn) {
    return {std::move(name), Mode::Sync, [this, fn](Request& req) {
              return on(req, [&](Window& w) -> Reply {
                fn(w);
                return ipc::JsonText(nullptr);
              });
            }};
  }

  std::vector<PluginCommand> commands() override {
    auto gtkw = [](Window& w) { return GTK_WIDGET(w.gtk); };
    // Decides from the window's tracked maximized flag rather than by asking GTK.
    auto toggle_max = [](Window& w) {
      if (w.maximized)
        gtk_window_unmaximize(w.gtk);
      else
        gtk_window_maximize(w.gtk);
    };
    std::vector<PluginCommand> c = {
        action("show", [gtkw](Window& w) { gtk_widget_show(gtkw(w)); }),
        action("hide", [gtkw](Window& w) { gtk_widget_hide(gtkw(w)); }),
        action("close", [this](Window& w) { shell_->request_close(w); }),
        action("destroy", [this](Window& w) { shell_->destroy_window(w); }),
        action("minimize", [](Window& w) { gtk_window_iconify(w.gtk); }),
        action("toggle_maximize", toggle_max),
        action("internal_toggle_maximize", [toggle_max](Window& w) {
          // On a non-resizable window this does nothing, but it still answers null.
          if (gtk_window_get_resizable(w.gtk)) toggle_max(w);
        }),
        action("set_focus", [](Window& w) { gtk_window_present(w.gtk); }),
        action("start_dragging",
               [](Window& w) {
                 // Starts a move drag with button 1 from the pointer's current position on the
                 // default seat, read in root coordinates as begin_move_drag expects.
                 GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.gtk));
                 GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
                 int x = 0, y = 0;
                 gdk_device_get_position(pointer, nullptr, &x, &y);
                 gtk_window_begin_move_drag(w.gtk, 1, x, y, GDK_CURRENT_TIME);
               }),
        query("is_maximized", [](Window& w) { return json(w.maximized); }),
        query("is_minimized", [](Window& w) { return json(w.minimized); }),
        query("is_fullscreen", [](Window& w) { return json(w.fullscreen); }),
        query("is_visible", [gtkw](Window& w) { return json(bool(gtk_widget_get_visible(gtkw(w)))); }),
        query("is_focused", [](Window& w) { return json(bool(gtk_window_is_active(w.gtk))); }),
        query("is_decorated", [](Window& w) { return json(bool(gtk_window_get_decorated(w.gtk))); }),
        query("is_resizable", [](Window& w) { return json(bool(gtk_window_get_resizable(w.gtk))); }),
        query("is_always_on_top", [](Window& w) { return json(w.always_on_top); }),
        query("is_closable", [](Window& w) { return json(bool(gtk_window_get_deletable(w.gtk))); }),
        query("is_maximizable", [](Window& w) { return json(bool(gtk_window_get_resizable(w.gtk))); }),
        query("is_minimizable", [](Window&) { return json(true); }),
        query("is_enabled", [gtkw](Window& w) { return json(bool(gtk_widget_get_sensitive(gtkw(w)))); }),
        query("title", [](Window& w) { return json(gtk_window_get_title(w.gtk) ?: ""); }),
        query("scale_factor", [gtkw](Window& w) { return json(gtk_widget_get_scale_factor(gtkw(w))); }),
        query("inner_size",
              [](Window& w) {
                // This is the web view's allocated size, which can differ from the window size
                // given by outer_size.
                return size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w.view)),
                                 gtk_widget_get_allocated_height(GTK_WIDGET(w.view)));
              }),
        query("outer_size",
              [](Window& w) {
                int width = 0, height = 0;
                gtk_window_get_size(w.gtk, &width, &height);
                return size_json(width, height);
              }),
        query("inner_position",
              [](Window& w) {
                int x = 0, y = 0;
                // Both inner_position and outer_position read the same gtk_window_get_position, so
                // they always answer equal values.
                gtk_window_get_position(w.gtk, &x, &y);
                return pos_json(x, y);
              }),
        query("outer_position",
              [](Window& w) {
                int x = 0, y = 0;
                gtk_window_get_position(w.gtk, &x, &y);
                return pos_json(x, y);
              }),
        query("theme",
              [](Window&) {
                gboolean dark = FALSE;
                // Taken from the default GTK settings' dark preference, not from the window:
                // "dark" when that preference is set, otherwise "light".
                g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
                return json(dark ? "dark" : "light");
              }),
        query("current_monitor",
              [gtkw](Window& w) {
                GdkWindow* gw = gtk_widget_get_window(gtkw(w));
                // A window that has no GdkWindow yet (not realized) answers null.
                return gw ? monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(gtkw(w)), gw))
                          : json(nullptr);
              }),
        query("primary_monitor",
              [gtkw](Window& w) { return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(gtkw(w)))); }),
        query("available_monitors",
              [gtkw](Window& w) {
                GdkDisplay* d = gtk_widget_get_display(gtkw(w));
                json out = json::array();
                // One entry per monitor, in the display's index order.
                for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
                return out;
              }),
        query("cursor_position",
              [gtkw](Window& w) {
                // The pointer position in root coordinates of the window's display.
                GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(gtkw(w))));
                int x = 0, y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                return pos_json(x, y);
              }),
    };
    c.push_back({"set_title", Mode::Sync, [this](Request& req) {
                   // The title is read on the calling thread and applied on the GTK thread inside
                   // on().
                   const std::string title = ipc::Args(req).str("value");
                   return on(req, [&](Window& w) -> Reply {
                     gtk_window_set_title(w.gtk, title.c_str());
                     return ipc::JsonText(nullptr);
                   });
                 }});
    c.push_back({"get_all_windows", Mode::Sync, [this](Request&) -> Reply {
                   // The labels of all windows the shell knows, in the order shell_->windows()
                   // gives.
                   return call_main([&] {
                     json out = json::array();
                     for (Window* w : shell_->windows()) out.push_back(w->label);
                     return Reply(out);
                   });
                 }});
    return c;
  }
};

// ---- webview

class WebviewComponent final : public Component {
 public:
  std::string_view name() const override { return "webview"; }
  std::vector<PluginCommand> commands() override {
    return {
        {"get_all_webviews", Mode::Sync,
         [this](Request&) -> Reply {
           return call_main([&] {
             json out = json::array();
             // Both "label" and "windowLabel" carry the window's own label.
             for (Window* w : shell_->windows()) out.push_back({{"label", w->label}, {"windowLabel", w->label}});
             return Reply(out);
           });
         }},
        {"webview_size", Mode::Sync,
         [this](Request& req) -> Reply {
           // This takes no label argument: it is always the caller's own window.
           return call_main([&]() -> Reply {
             Window* w = shell_->find(req.window_label);
             if (!w) return err("window not found: " + req.window_label);
             return ipc::JsonText(size_json(gtk_widget_get_allocated_width(GTK_WIDGET(w->view)),
                              gtk_widget_get_allocated_height(GTK_WIDGET(w->view))));
           });
         }},
        {"webview_position", Mode::Sync, [](Request&) -> Reply { return ipc::JsonText(pos_json(0, 0)); }},
        {"internal_toggle_devtools", Mode::Sync,
         [this](Request& req) -> Reply {
           // When developer extras are off the inspector is not shown, and the answer is still
           // null.
           return call_main([&]() -> Reply {
             Window* w = shell_->find(req.window_label);
             if (!w) return err("window not found: " + req.window_label);
             // Only when developer tools were enabled for this run (VORN_DEVTOOLS).
             if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w->view)))
               webkit_web_inspector_show(webkit_web_view_get_inspector(w->view));
             return ipc::JsonText(nullptr);
           });
         }},
    };
  }
};

// ---- path

std::string path_text(const std::filesystem::path& p) { return p.lexically_normal().string(); }

// Path commands work lexically through std::filesystem, apart from resolve_directory's base lookup
// and resolve's use of the current directory.
class PathComponent final : public Component {
 public:
  std::string_view name() const override { return "path"; }
  std::vector<PluginCommand> commands() override {
    namespace fs = std::filesystem;
    return {
        {"resolve_directory", Mode::Sync,
         [](Request& req) -> Reply {
           ipc::Args a(req);
           const std::string dir = a.str("directory");
           auto base = base_directory(dir);
           // A name that base_directory does not know becomes an error reply.
           if (!base) return err("unknown base directory: " + dir);
           if (auto rest = a.opt_str("path")) {
             const fs::path p(*rest);
             // Rejects an absolute path or any ".." component. For example, "logs/../x" is
             // refused, while "logs/./a" passes and normalizes to "logs/a".
             if (p.is_absolute() || std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; }))
               return err("path must stay inside the base directory: " + *rest);
             // Joined and normalized lexically only; symlinks are not followed or checked.
             return ipc::JsonText(json(path_text(*base / p)));
           }
           return ipc::JsonText(json(path_text(*base)));
         }},
        {"join", Mode::Sync,
         [](Request& req) -> Reply {
           fs::path out;
           // With std::filesystem's /=, an absolute part replaces everything before it, so
           // ["a","/b","c"] gives "/b/c".
           for (const auto& part : ipc::Args(req).str_list("paths")) out /= part;
           return ipc::JsonText(json(path_text(out)));
         }},
        {"resolve", Mode::Sync,
         [](Request& req) -> Reply {
           // Relative parts are resolved against the process's current directory, not against any
           // base directory.
           fs::path out = fs::current_path();
           for (const auto& part : ipc::Args(req).str_list("paths")) out /= part;
           return ipc::JsonText(json(path_text(out)));
         }},
        {"normalize", Mode::Sync, [](Request& req) -> Reply { return ipc::JsonText(json(path_text(ipc::Args(req).str("path")))); }},
        {"basename", Mode::Sync,
         [](Request& req) -> Reply {
           ipc::Args a(req);
           std::string name = fs::path(a.str("path")).filename().string();
           // The suffix is cut only when the name is longer than it. So "a.txt" with ".txt" gives
           // "a", but a name that equals ".txt" stays whole.
           if (auto ext = a.opt_str("ext"); ext && name.size() > ext->size() && name.ends_with(*ext))
             name.resize(name.size() - ext->size());
           return ipc::JsonText(json(name));
         }},
        {"dirname", Mode::Sync,
         [](Request& req) -> Reply { return ipc::JsonText(json(fs::path(ipc::Args(req).str("path")).parent_path().string())); }},
        {"extname", Mode::Sync,
         [](Request& req) -> Reply {
           const std::string ext = fs::path(ipc::Args(req).str("path")).extension().string();
           // Drops the leading dot. "a.tar.gz" gives "gz", and ".bashrc" gives an empty string
           // because std::filesystem treats a leading-dot name as a stem.
           return ipc::JsonText(json(ext.empty() ? ext : ext.substr(1)));
         }},
        {"is_absolute", Mode::Sync,
         [](Request& req) -> Reply { return ipc::JsonText(json(fs::path(ipc::Args(req).str("path")).is_absolute())); }},
    };
  }
};

// ---- resources

class ResourcesComponent final : public Component {
 public:
  std::string_view name() const override { return "resources"; }
  std::vector<PluginCommand> commands() override {
    return {{"close", Mode::Sync, [this](Request& req) -> Reply {
               // The resource id is read as an unsigned 32-bit "rid", and the answer is null
               // whatever close_resource does.
               shell_->close_resource(ipc::Args(req).u32("rid"));
               return ipc::JsonText(nullptr);
             }}};
  }
};

// Uses the XDG user directory when one is set. Otherwise it joins the home directory (or "/"
// without one) with the fallback name, so with home /home/u and no desktop entry the result is
// /home/u/Desktop.
std::filesystem::path special(GUserDirectory d, const char* fallback) {
  if (const char* p = g_get_user_special_dir(d)) return p;
  return platform::home_dir().value_or("/") / fallback;
}

}  // namespace

// Accepts only non-empty names made of letters, digits and the characters - / : _ . So "app:ready"
// passes, while "a b" and "" fail.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// Maps a base directory name to a path, or to none for an unknown name. "runtime" and "resource"
// also give none when the runtime directory or the executable path is unavailable.
std::optional<std::filesystem::path> base_directory(std::string_view name) {
  namespace fs = std::filesystem;
  const fs::path home = platform::home_dir().value_or("/");
  // appData and appLocalData share one directory, as do data and localData below.
  if (name == "appData" || name == "appLocalData") return platform::data_dir();
  if (name == "appConfig") return platform::config_dir();
  if (name == "appLog") return platform::log_dir();
  // The user cache directory with the program's identifier appended.
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / platform::kAppIdentifier;
  if (name == "home") return home;
  if (name == "config") return platform::xdg_config_home();
  if (name == "data" || name == "localData") return fs::path(g_get_user_data_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "temp") return fs::temp_directory_path();
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, "Desktop");
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS, "Documents");
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES, "Pictures");
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC, "Music");
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS, "Videos");
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE, "Public");
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES, "Templates");
  if (name == "runtime") {
    if (const char* r = g_get_user_runtime_dir()) return fs::path(r);
    return std::nullopt;
  }
  // A fixed path under home, returned without checking that it exists.
  if (name == "executable") return home / ".local/bin";
  if (name == "font") return fs::path(g_get_user_data_dir()) / "fonts";
  if (name == "resource") {
    if (auto exe = platform::executable_path()) return exe->parent_path();
    return std::nullopt;
  }
  return std::nullopt;
}

// Builds a fresh set of plugin instances on every call, with media constructed from the given host
// path.
std::vector<std::unique_ptr<Plugin>> core_components(HostPath host_path) {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::make_unique<AppComponent>());
  v.push_back(std::make_unique<EventComponent>());
  v.push_back(std::make_unique<WindowComponent>());
  v.push_back(std::make_unique<WebviewComponent>());
  v.push_back(std::make_unique<PathComponent>());
  v.push_back(std::make_unique<ResourcesComponent>());
  v.push_back(std::make_unique<MediaComponent>(std::move(host_path)));
  return v;
}

}  // namespace vorn::webview
