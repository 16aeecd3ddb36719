#include "webview/navigation.hpp"

#include <cstring>
#include <string>

#include "support/log.hpp"
#include "support/runtime.hpp"
#include "webview/pages.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/shell.hpp"

namespace vorn::webview {
namespace {

// Links that leave the program's origin go to the system's opener (its URL scope applies).
void hand_to_opener(Shell& shell, std::string uri) {
  const config::SecurityPolicy& policy = shell.context().security();
  rt::spawn_blocking([&policy, uri = std::move(uri)] {
    if (auto st = plugins::open_url(policy, uri); !st) log::warn(kShellLog, "link not opened: {}", st.error());
  });
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Shell& shell = Shell::from(data);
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
      log::warn(kShellLog, "navigation of the top document refused: {}", uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (w && uri && w->last_nav_was_link && w->last_nav_uri == uri) hand_to_opener(shell, uri);
    log::warn(kShellLog, "navigation away from the program's pages refused: {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  log::warn(kShellLog, "a page tried to open a window; refused");
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (Window* w = Shell::from(data).find(view)) {
    w->has_document = true;
    w->pipe->new_document();
  }
}

}  // namespace

bool is_own_uri(std::string_view uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri == kOrigin || uri.substr(0, prefix.size()) == prefix;
}

void keep_navigation(WebKitWebView* view, Shell* shell) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shell);
}

}  // namespace vorn::webview
