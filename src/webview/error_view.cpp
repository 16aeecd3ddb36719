/*
 * Builds a vertical box holding a message label and centred Reload and Close buttons, painted dark
 * by one CSS provider added to the box and the label. Each button owns its callback as object data
 * that is freed with the button. The view is returned fully shown for the caller to place.
 */
#include "webview/error_view.hpp"

namespace vorn::webview {
namespace {

// The main window is transparent and has no frame of its own: the view paints itself opaque.
constexpr const char* kCss =
    "#vorn-error-view { background-color: #1e1e1e; }"
    "label { color: #e6e6e6; font-size: 15px; }";

// The heap-held function is tied to the button's lifetime: the destroy notify deletes it when the
// button is finalized.
GtkWidget* button(const char* label, std::function<void()> run) {
  GtkWidget* b = gtk_button_new_with_label(label);
  auto* fn = new std::function<void()>(std::move(run));
  g_object_set_data_full(G_OBJECT(b), "vorn-run", fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  // The unary plus turns the capture-less lambda into a plain function pointer that G_CALLBACK can
  // cast.
  g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer) {
                     // A copy: running it may destroy the button and the function it holds.
                     auto run = *static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(self), "vorn-run"));
                     run();
                   }),
                   nullptr);
  return b;
}

}  // namespace

GtkWidget* make_error_view(std::function<void()> reload, std::function<void()> close) {
  GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_name(view, "vorn-error-view");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  // A provider added to one style context reaches only that widget and not its children, so the
  // label gets it as well for its own rule.
  gtk_style_context_add_provider(gtk_widget_get_style_context(view), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWidget* text = gtk_label_new(kErrorViewText);
  gtk_style_context_add_provider(gtk_widget_get_style_context(text), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Both style contexts hold their own references, so this one can be dropped.
  g_object_unref(css);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(buttons), button("Reload", std::move(reload)), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), button("Close", std::move(close)), FALSE, FALSE, 0);

  // The expanding, vertically centred middle box keeps the message and buttons in the middle of
  // the view's height.
  GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_valign(middle, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(middle, TRUE);
  gtk_box_pack_start(GTK_BOX(middle), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(middle), buttons, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(view), middle, TRUE, TRUE, 0);
  gtk_widget_show_all(view);
  return view;
}

}  // namespace vorn::webview
