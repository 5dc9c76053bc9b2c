/*
 * Asks the user where to save an export and reports the answer through the callback, which runs
 * before choose returns. A picked file arrives as a path, a dismissed dialog as an empty optional,
 * and a failed COM call that is checked as an error.
 */
#include "shell/webview2/save_dialog.hpp"

// After windows.h.
#include <shobjidl.h>

#include <filesystem>
#include <optional>

#include "core/win/com_ptr.hpp"
#include "core/win/win_text.hpp"

namespace vocaro::webview2 {

void SaveDialog::choose(const std::string& suggested_name, Chosen chosen) {
  using win::ComPtr;
  IFileSaveDialog* raw = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                reinterpret_cast<void**>(&raw));
  if (FAILED(hr)) return chosen(fail("save dialog: " + win::hresult_text(hr)));
  // Takes over the reference just created, so every return below releases it.
  auto dialog = ComPtr<IFileSaveDialog>::adopt(raw);
  const std::wstring name = win::widen(safe_file_name(suggested_name));
  dialog->SetFileName(name.c_str());
  const COMDLG_FILTERSPEC types[] = {{L"CSV file", L"*.csv"}, {L"All files", L"*.*"}};
  dialog->SetFileTypes(2, types);
  // Added to a name typed without one: "report" becomes "report.csv".
  dialog->SetDefaultExtension(L"csv");
  DWORD options = 0;
  dialog->GetOptions(&options);
  // Added to the defaults, not replacing them; FOS_FORCEFILESYSTEM limits picks to items that have
  // the file system path requested below.
  dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_NOREADONLYRETURN);
  // Show runs the dialog's own message loop until the user answers.
  hr = dialog->Show(owner_ ? owner_() : nullptr);
  // Cancelling is also a failure HRESULT, so it must be tested before FAILED.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return chosen(std::optional<std::filesystem::path>());
  if (FAILED(hr)) return chosen(fail("save dialog: " + win::hresult_text(hr)));
  IShellItem* item_raw = nullptr;
  hr = dialog->GetResult(&item_raw);
  if (FAILED(hr)) return chosen(fail("save dialog: " + win::hresult_text(hr)));
  auto item = ComPtr<IShellItem>::adopt(item_raw);
  PWSTR path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr)) return chosen(fail("save dialog: " + win::hresult_text(hr)));
  std::filesystem::path file(path);
  // The shell allocated this string for the caller; `file` already holds a copy.
  CoTaskMemFree(path);
  chosen(std::optional<std::filesystem::path>(std::move(file)));
}

}  // namespace vocaro::webview2
