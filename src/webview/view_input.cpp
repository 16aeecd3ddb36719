#include "webview/view_input.hpp"

#include <vector>

namespace vorn::webview {
namespace {

// Ctrl+Shift+U starts the input method's Unicode entry, so the press never reaches the page, where
// it is a shortcut. The page gets it as a key press on its focused element instead.
constexpr const char* kCtrlShiftU =
    "(document.activeElement || document.body).dispatchEvent(new KeyboardEvent(\"keydown\", "
    "{key: \"U\", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true, composed: true}));";

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != (GDK_CONTROL_MASK | GDK_SHIFT_MASK) || gdk_keyval_to_lower(event->keyval) != GDK_KEY_u) return FALSE;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), kCtrlShiftU, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return TRUE;
}

// The items that a context menu keeps: none, except in a text field its cut, copy and paste.
bool keeps_menu_item(WebKitContextMenuAction action, bool editable) {
  return editable && (action == WEBKIT_CONTEXT_MENU_ACTION_CUT || action == WEBKIT_CONTEXT_MENU_ACTION_COPY ||
                      action == WEBKIT_CONTEXT_MENU_ACTION_PASTE);
}

// The view's own menu offers Back, Forward, Stop and Reload, and a reload ends every terminal; it
// shows only in text fields, with their clipboard items.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  const bool editable = webkit_hit_test_result_context_is_editable(hit);
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!keeps_menu_item(webkit_context_menu_item_get_stock_action(item), editable)) drop.push_back(item);
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void attach_view_input(WebKitWebView* view) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace vorn::webview
