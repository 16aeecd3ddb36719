/*
 * Sends every download a page starts through a save dialog over its window. The web context's
 * download-started signal connects a decide-destination handler to each new download. That handler
 * cancels a download that is not from a known window, or that arrives while another dialog is
 * open. Otherwise it opens a modal native save dialog that starts in the user's download folder
 * (or home) with a cleaned-up name. The dialog's response either sets the destination or cancels,
 * then clears the shared `asking` flag and releases the dialog and download references.
 */
#include "webview/downloads.hpp"

#include <gtk/gtk.h>

#include "support/log.hpp"
#include "webview/shell.hpp"
#include "webview/window.hpp"

namespace vorn::webview {
namespace {

constexpr std::string_view kTarget = "vorn_lib::webview::downloads";

// One dialog at a time: a page that starts downloads in a loop gets no stack of dialogs, its
// further downloads are cancelled while one is asked about.
bool asking = false;

// Runs once per dialog; `data` is the download reference taken when the response signal was
// connected, so both it and the chooser are released here on either path.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  // A URI is read only on accept; any other response, such as the dialog being dismissed, takes
  // the cancel branch.
  gchar* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (uri) {
    // The dialog asked before it let an existing file be chosen.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    log::info(kTarget, "download saved to {}", uri);
    g_free(uri);
  } else {
    log::info(kTarget, "download cancelled in its save dialog");
    webkit_download_cancel(download);
  }
  // Cleared on both outcomes so the next download may ask.
  asking = false;
  g_object_unref(download);
  g_object_unref(dialog);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  Window* w = shell.find(webkit_download_get_web_view(download));
  if (!w || asking) {
    log::warn(kTarget, "download refused: {}", !w ? "not from a window of the program" : "another one is being asked about");
    webkit_download_cancel(download);
    return TRUE;
  }
  // Set before the dialog shows, so a download started while it is up is cancelled by the check
  // above.
  asking = true;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save download", w->gtk, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // Falls back to the home folder when the download folder is unset or is not an existing
  // directory.
  gtk_file_chooser_set_current_folder(fc, folder && g_file_test(folder, G_FILE_TEST_IS_DIR) ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(fc, proposed_download_name(suggested ? suggested : "").c_str());
  // The extra reference keeps the download alive until the response handler unrefs it.
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  // The download waits until the dialog gives it a destination or cancels it.
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

}  // namespace

// Example: "a/b\\c.txt" is cut after the last backslash to "c.txt"; "dir/" leaves nothing and
// gives "download". Bytes below 0x20 and 0x7f are dropped, while bytes from 0x80 up are kept, so
// UTF-8 names survive.
std::string proposed_download_name(std::string_view suggested) {
  const size_t cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::string name;
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  // "." and ".." would name a directory, not a file.
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

void watch_downloads(WebKitWebContext* context, Shell& shell) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
}

}  // namespace vorn::webview
