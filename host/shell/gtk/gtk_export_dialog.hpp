#pragma once
// export_file's target in the GTK shell: the desktop's own save dialog (through the file-chooser
// portal where there is one), over the main window.

#include <gtk/gtk.h>

#include "core/export_file.hpp"

namespace vocaro::gtk {

class GtkExportDialog final : public ExportTarget {
 public:
  // `window` is read when a dialog opens: it is null until the window exists.
  explicit GtkExportDialog(GtkWidget* const& window) : window_(window) {}
  // Main thread only.
  void choose(const std::string& suggested_name, Chosen chosen) override;

 private:
  GtkWidget* const& window_;
};

}  // namespace vocaro::gtk
