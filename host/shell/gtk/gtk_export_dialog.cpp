/*
 * Asks for an export path with a native save dialog and passes it to the callback later, from the
 * response signal, so choose returns before the user has answered.
 */
#include "shell/gtk/gtk_export_dialog.hpp"

#include <memory>
#include <utility>

namespace vocaro::gtk {

void GtkExportDialog::choose(const std::string& suggested_name, Chosen chosen) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Export calls", window_ ? GTK_WINDOW(window_) : nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, safe_file_name(suggested_name).c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The dialog runs on the main loop; its answer comes back as a signal, once.
  auto* pending = new Chosen(std::move(chosen));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     // Takes back the heap copy made for the signal, so it is freed when this
                     // handler returns, cancelled or not.
                     std::unique_ptr<Chosen> done(static_cast<Chosen*>(data));
                     std::optional<std::filesystem::path> path;
                     // Any other response, such as Cancel, leaves the path empty, and the callback
                     // still runs.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = std::filesystem::path(file);
                         g_free(file);
                       }
                     }
                     // Drops the reference that gtk_file_chooser_native_new returned; the path was
                     // copied out before this.
                     g_object_unref(d);
                     (*done)(std::move(path));
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vocaro::gtk
