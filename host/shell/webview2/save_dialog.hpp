#pragma once
// export_file's target in the WebView2 shell: the system's Save As dialog (IFileSaveDialog), modal to the
// main window.

#include <windows.h>

#include <functional>

#include "core/export_file.hpp"

namespace vocaro::webview2 {

class SaveDialog final : public ExportTarget {
 public:
  // `owner` answers the main window (null before it exists).
  explicit SaveDialog(std::function<HWND()> owner) : owner_(std::move(owner)) {}
  // Main thread only (COM initialised there). Returns when the user has answered the dialog.
  void choose(const std::string& suggested_name, Chosen chosen) override;

 private:
  std::function<HWND()> owner_;
};

}  // namespace vocaro::webview2
