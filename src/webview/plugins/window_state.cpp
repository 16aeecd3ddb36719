// Window geometry kept across runs in one JSON file of the configuration folder, keyed by window label.
#include <gtk/gtk.h>

#include <map>
#include <optional>

#include "platform/paths.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "webview/main_thread.hpp"
#include "webview/plugins/plugins.hpp"
#include "webview/shell.hpp"

namespace vorn::webview::plugins {
namespace {

using ipc::json;
constexpr std::string_view kWindowStateLog = "vorn_lib::webview::window_state";

// A damaged or hand-edited file must not stop the program: a field of the wrong type counts as absent.
int int_field(const json& g, const char* key, int fallback) {
  // A missing key or a value that is not a number gives the fallback.
  auto it = g.find(key);
  if (it == g.end() || !it->is_number()) return fallback;
  // The value is read as a double, so 3.7 is accepted and truncates to 3. Anything outside ±1e6,
  // such as 2e9, gives the fallback rather than overflowing the int cast.
  const double v = it->get<double>();
  return v >= -1e6 && v <= 1e6 ? static_cast<int>(v) : fallback;
}
bool bool_field(const json& g, const char* key, bool fallback) {
  auto it = g.find(key);
  // A missing key or a non-boolean value, such as 1 or "true", gives the fallback.
  return it != g.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// One window's stored state. A width or height of zero means there is no size to restore, since
// restore needs both above zero.
struct Geometry {
  int width = 0, height = 0, x = 0, y = 0;
  bool maximized = false, visible = true, fullscreen = false;
  std::optional<bool> decorated;  // restored only when the file says
};

// Loads the file once at setup into saved_ and tracks each window's unmaximized geometry in
// normal_ through configure events. The whole map is written back when a window closes, at exit
// and on the save command.
class WindowState final : public Plugin {
 public:
  explicit WindowState(WindowStateOptions o) : options_(std::move(o)) {}
  std::string_view name() const override { return "window-state"; }

  // A missing or unparsable file leaves saved_ empty, and setup returns success in every case.
  Status setup(Shell& s) override {
    shell_ = &s;
    path_ = platform::config_dir() / options_.filename;
    if (auto text = files::read_all(path_)) {
      // Parsing without exceptions gives a discarded value for bad text. is_object rejects it, so
      // a damaged file is ignored as a whole.
      auto j = json::parse(*text, nullptr, false);
      if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
          const json& g = it.value();
          // Entries that are not objects are skipped; the rest become Geometry values with field
          // defaults.
          if (!g.is_object()) continue;
          Geometry geo;
          geo.width = int_field(g, "width", 0);
          geo.height = int_field(g, "height", 0);
          geo.x = int_field(g, "x", 0);
          geo.y = int_field(g, "y", 0);
          geo.maximized = bool_field(g, "maximized", false);
          geo.visible = bool_field(g, "visible", true);
          // decorated is set only when the file holds a boolean, so otherwise restore leaves
          // decorations alone.
          if (auto d = g.find("decorated"); d != g.end() && d->is_boolean()) geo.decorated = d->get<bool>();
          geo.fullscreen = bool_field(g, "fullscreen", false);
          saved_[it.key()] = geo;
        }
      }
    }
    // The switch decides whether windows are restored as they are created. If the store file is
    // not an object, restoring stays on; otherwise the key decides and defaults to true when it is
    // absent or not a boolean. With no store named or no readable file, the initial true stays.
    if (!options_.switch_store.empty())
      if (auto text = files::read_all(platform::data_dir() / options_.switch_store)) {
        auto j = json::parse(*text, nullptr, false);
        restore_at_creation_ = !j.is_object() || bool_field(j, options_.switch_key.c_str(), true);
      }
    return {};
  }

  void window_created(Shell&, Window& w) override {
    // The size and position to save are the last ones seen outside maximized and fullscreen states.
    using Link = std::pair<WindowState*, Window*>;
    // The Link pairs plugin and window for the C callback. It is allocated here and deleted by the
    // destroy notify when the handler goes away, so it lasts exactly as long as the connection.
    g_signal_connect_data(
        w.gtk, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
          auto* link = static_cast<Link*>(data);
          Window& win = *link->second;
          if (!win.maximized && !win.fullscreen) {
            Geometry& g = link->first->normal_[win.label];
            gtk_window_get_size(win.gtk, &g.width, &g.height);
            gtk_window_get_position(win.gtk, &g.x, &g.y);
          }
          // FALSE lets the other configure handlers, including the shell's, still run.
          return FALSE;
        }),
        new Link(this, &w), [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));
    if (restore_at_creation_) restore(w, options_.flags);
  }

  // save logs its own failure, so the status can be dropped here.
  void window_closing(Shell&, Window& w) override { (void)save({&w}, options_.flags); }
  void exiting(Shell& s) override { (void)save(s.windows(), options_.flags); }

  std::vector<PluginCommand> commands() override {
    return {
        {"filename", ipc::Mode::Sync, [this](ipc::Request&) -> ipc::Reply { return ipc::JsonText(json(options_.filename)); }},
        {"save_window_state", ipc::Mode::Sync,
         [this](ipc::Request& req) -> ipc::Reply {
           const uint32_t flags = ipc::Args(req).opt_u32("flags").value_or(options_.flags);
           // Saving reads GTK window state, so it runs through call_main, which gives back the
           // lambda's reply before this handler returns.
           return call_main([&]() -> ipc::Reply {
             if (auto st = save(shell_->windows(), flags); !st) return std::move(st).take_error();
             return ipc::JsonText(nullptr);
           });
         }},
        {"restore_state", ipc::Mode::Sync,
         [this](ipc::Request& req) -> ipc::Reply {
           ipc::Args a(req);
           const std::string label = a.str("label");
           const uint32_t flags = a.opt_u32("flags").value_or(options_.flags);
           return call_main([&]() -> ipc::Reply {
             Window* w = shell_->find(label);
             if (!w) return err("window not found: " + label);
             restore(*w, flags);
             return ipc::JsonText(nullptr);
           });
         }},
    };
  }

  // GTK thread.
  void restore(Window& w, uint32_t flags) {
    // Only windows with an entry in saved_ are touched. Each aspect needs its flag and a saved
    // value that asks for it, so a stored maximized of false never unmaximizes a window.
    auto it = saved_.find(w.label);
    if (it == saved_.end()) return;
    const Geometry& g = it->second;
    if ((flags & kDecorations) && g.decorated) gtk_window_set_decorated(w.gtk, *g.decorated);
    if ((flags & kSize) && g.width > 0 && g.height > 0) {
      // Setting the default size covers a window not yet shown, while resize covers one that is
      // already mapped.
      gtk_window_set_default_size(w.gtk, g.width, g.height);
      gtk_window_resize(w.gtk, g.width, g.height);
    }
    // The position is applied only when its point lies on some monitor, so a spot on a screen that
    // is no longer attached is not used.
    if ((flags & kPosition) && on_some_monitor(w, g.x, g.y)) gtk_window_move(w.gtk, g.x, g.y);
    if ((flags & kMaximized) && g.maximized) gtk_window_maximize(w.gtk);
    if ((flags & kFullscreen) && g.fullscreen) gtk_window_fullscreen(w.gtk);
    if ((flags & kVisible) && g.visible) gtk_widget_show(GTK_WIDGET(w.gtk));
    // Seeding normal_ with the restored geometry means a window restored maximized still saves
    // this size, rather than zeros, if it is never unmaximized.
    normal_[w.label] = g;
  }

  // Merges the chosen aspects of the given windows into saved_ and rewrites the whole file.
  // Entries for windows not passed keep their stored values.
  Status save(const std::vector<Window*>& windows, uint32_t flags) {
    for (Window* w : windows) {
      // Starting from the stored entry keeps the file's values for aspects whose flags are off.
      Geometry g = saved_.count(w->label) ? saved_[w->label] : Geometry{};
      // Outside maximized and fullscreen states the window's own geometry is the one to keep;
      // otherwise the last one seen before it was maximized.
      Geometry normal = normal_.count(w->label) ? normal_[w->label] : Geometry{};
      if (!w->maximized && !w->fullscreen) {
        gtk_window_get_size(w->gtk, &normal.width, &normal.height);
        gtk_window_get_position(w->gtk, &normal.x, &normal.y);
      }
      if (flags & kSize) {
        g.width = normal.width;
        g.height = normal.height;
      }
      if (flags & kPosition) {
        g.x = normal.x;
        g.y = normal.y;
      }
      if (flags & kMaximized) g.maximized = w->maximized;
      if (flags & kFullscreen) g.fullscreen = w->fullscreen;
      if (flags & kDecorations) g.decorated = gtk_window_get_decorated(w->gtk) != FALSE;
      if (flags & kVisible) g.visible = gtk_widget_get_visible(GTK_WIDGET(w->gtk));
      saved_[w->label] = g;
    }
    json out = json::object();
    for (const auto& [label, g] : saved_)
      out[label] = {{"width", g.width},         {"height", g.height},       {"x", g.x},
                    {"y", g.y},                 {"maximized", g.maximized}, {"visible", g.visible},
                    {"decorated", g.decorated.value_or(true)}, {"fullscreen", g.fullscreen}};
    auto st = files::write_atomic(path_, out.dump(2));
    if (!st) log::warn(kWindowStateLog, "window state not saved: {}", st.error());
    return st;
  }

 private:
  // Only the top-left corner is tested, against half-open monitor rectangles. A monitor at x 0
  // with width 1920 accepts x 1919 but not x 1920.
  static bool on_some_monitor(Window& w, int x, int y) {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.gtk));
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkRectangle r;
      gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &r);
      if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
    }
    return false;
  }

  WindowStateOptions options_;
  Shell* shell_ = nullptr;
  std::filesystem::path path_;
  std::map<std::string, Geometry> saved_;   // what the file holds, updated by saves
  std::map<std::string, Geometry> normal_;  // last unmaximized geometry per window
  bool restore_at_creation_ = true;
};

}  // namespace

std::unique_ptr<Plugin> window_state(WindowStateOptions options) { return std::make_unique<WindowState>(std::move(options)); }

}  // namespace vorn::webview::plugins
