/*
 * Turns GTK drag-and-drop on a web view into page events. Motion emits drag-enter once per drag
 * and then drag-over at each position. Leave emits drag-leave only after an enter. Drop sets
 * `drop_pending` and asks for the uri-list, and the data handler converts the URIs to local paths,
 * emits drag-drop and finishes the drag. The window's `drag_entered` and `drop_pending` flags
 * carry state between these handlers; drags offering no uri-list are left to the web view.
 */
#include "webview/drops.hpp"

#include <string_view>

#include "support/text.hpp"
#include "webview/shell.hpp"

namespace vorn::webview {
namespace {

// True when any target of the drag is text/uri-list; drags of plain text or other types alone give
// false.
bool offers_files(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
  return false;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  Window* w = Shell::from(data).find(WEBKIT_WEB_VIEW(widget));
  // Returning FALSE lets the web view's own motion handling take over.
  if (!w || !gtk_drag_dest_find_target(widget, ctx, nullptr) || !offers_files(ctx)) return FALSE;
  const ipc::json pos = {{"x", x}, {"y", y}};
  if (!w->drag_entered) {
    w->drag_entered = true;
    // The enter event carries an empty path list: the URIs are fetched only on drop.
    Shell::from(data).emit_to(w->label, "vorn://drag-enter", {{"paths", ipc::json::array()}, {"position", pos}});
  }
  Shell::from(data).emit_to(w->label, "vorn://drag-over", {{"position", pos}});
  // Copy is the only action offered, matching the finish call that never asks the source to
  // delete.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  Window* w = Shell::from(data).find(WEBKIT_WEB_VIEW(widget));
  if (!w || !w->drag_entered) return;
  w->drag_entered = false;
  Shell::from(data).emit_to(w->label, "vorn://drag-leave", nullptr);
}

// GTK emits drag-leave right before drag-drop, so a drop is taken on what the drag offers, not on
// the entered state that the leave has just cleared.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  Window* w = Shell::from(data).find(WEBKIT_WEB_VIEW(widget));
  if (!w || !offers_files(ctx)) return FALSE;
  // Marks the data that follows as the answer to this drop, so data requested for any other reason
  // is not taken.
  w->drop_pending = true;
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint, guint time,
                  gpointer data) {
  Window* w = Shell::from(data).find(WEBKIT_WEB_VIEW(widget));
  // Data arriving without a pending drop is left to the web view's own handler.
  if (!w || !w->drop_pending) return;
  w->drop_pending = false;
  w->drag_entered = false;
  // GTK runs this handler before the web view's own, so the page never sees the raw drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  ipc::json paths = ipc::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(sel)) {
    for (gchar** u = uris; *u; ++u) {
      // URIs that are not local files, or fail to convert, are skipped, so the list may be shorter
      // than the drop or empty.
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        // File names need not be valid UTF-8; they are converted lossily before going into JSON.
        paths.push_back(text::utf8_lossy(std::string_view(path)));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  Shell::from(data).emit_to(w->label, "vorn://drag-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
  gtk_drag_finish(ctx, TRUE, FALSE, time);
}

}  // namespace

void accept_file_drops(WebKitWebView* view, Shell* shell) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), shell);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), shell);
}

}  // namespace vorn::webview
