/*
 * Assembles the compiled-in security policy and the checks that use it. These are a
 * content-security policy string, command grants keyed by "plugin:<component>|<command>" and
 * restricted by window label, and opener allow and deny lists. glob_match serves both the window
 * and URL checks; its only wildcard is '*', which spans any characters, '/' included.
 */
#include "config/security.hpp"

#include <initializer_list>

namespace vorn::config {

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative wildcard match with one backtrack point: linear in practice, no recursion.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  // On a mismatch the latest '*' takes one more text character and matching resumes after it.
  // Against "axb", the pattern "a*b" matches 'a' and the '*' marks index 1. 'b' then fails on 'x',
  // the star absorbs 'x', and 'b' matches.
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

Status SecurityPolicy::check_command(std::string_view key, std::string_view window_label, bool local) const {
  // Keys outside the "plugin:" namespace are not checked here, and keys shorter than seven
  // characters compare unequal and pass too.
  if (key.substr(0, 7) != "plugin:") return {};
  auto refused = [&] { return err("Command " + std::string(key) + " not allowed by ACL"); };
  auto it = grant.find(key);
  if (it == grant.end()) return refused();
  bool window_ok = false;
  // A label is allowed when any granted pattern matches it; the patterns set by
  // build_security_policy are plain labels, so "main" matches only "main".
  for (const auto& pattern : it->second.windows)
    if (glob_match(pattern, window_label)) window_ok = true;
  if (!window_ok) return refused();
  // A grant marked local_only refuses calls whose local flag is false.
  if (it->second.local_only && !local) return refused();
  return {};
}

bool SecurityPolicy::opener_allows(std::string_view url) const {
  for (const auto& d : opener_deny)
    if (glob_match(d, url)) return false;
  for (const auto& a : opener_allow)
    if (glob_match(a, url)) return true;
  return false;
}

std::string SecurityPolicy::csp_with_hashes(const std::vector<std::string_view>& hashes) const {
  std::string extra;
  for (auto h : hashes) {
    extra += ' ';
    extra += h;
  }
  // Hashes go at the end of the first script-src directive, before its ';', so "script-src
  // 'self';" becomes "script-src 'self' H;". With no such directive the policy is returned without
  // them, and with no ';' they go at the very end.
  const std::string directive = "script-src";
  size_t pos = csp.find(directive);
  if (pos == std::string::npos) return csp;
  const size_t end = csp.find(';', pos);
  std::string out = csp;
  out.insert(end == std::string::npos ? out.size() : end, extra);
  return out;
}

namespace {

constexpr const char* kCsp =
    "default-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: asset: https://asset.localhost blob:; "
    "media-src 'self' asset: https://asset.localhost blob:; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:*; "
    "frame-src 'self' http: https: asset: https://asset.localhost; "
    "worker-src 'self' blob:; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'self'";

// One component's name and the command names granted under it.
struct Component {
  const char* name;
  std::initializer_list<const char*> commands;
};

// The commands granted to both windows, by component.
const Component kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "version", "shell_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    // Media previews of the main window's editor tabs; images dropped on the settings window.
    {"media", {"grant", "revoke"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
               "save", "set", "values"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "destroy",
                "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "scene_identifier", "set_focus", "set_title", "show", "start_dragging", "theme", "title",
                "toggle_maximize"}},
};

// Commands only the main window uses: the terminal's clipboard.
const Component kGrantedToMain[] = {
    {"clipboard-manager", {"read_text", "write_text"}},
};

void grant(SecurityPolicy& p, const Component& c, std::vector<std::string> windows) {
  for (const char* cmd : c.commands) {
    // Component "log" and command "log" give "plugin:log|log"; emplace keeps an existing key, so a
    // command granted twice keeps its first window list.
    std::string key = std::string("plugin:") + c.name + "|" + cmd;
    p.grant.emplace(key, CommandPermission{key, windows, {}, true});
  }
}

}  // namespace

SecurityPolicy build_security_policy() {
  SecurityPolicy p;
  p.csp = kCsp;
  p.asset_scope = {"**"};
  // Every listed command goes to both windows, while the clipboard commands go to the main window
  // alone. No deny patterns are set, so only mailto, tel, http and https URLs open.
  for (const auto& c : kGranted) grant(p, c, {"main", "settings"});
  for (const auto& c : kGrantedToMain) grant(p, c, {"main"});
  p.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return p;
}

}  // namespace vorn::config
