/*
 * Binds two exports of WebView2Loader.dll at run time and turns start-up failures into messages.
 * The factory hands out a Loader only when both function pointers are set, so the other methods
 * call through them unchecked. The version query and the environment creation both yield an
 * HRESULT, and one shared test on it separates a missing runtime, which gets a dialog, from other
 * failures, which get a line on stderr.
 */
#include "shell/webview2/webview2_loader.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/identity.hpp"
#include "core/win/win_text.hpp"

namespace vocaro::webview2 {
namespace {

bool dialogs_allowed() {
  // A variable set to an empty string counts as unset; any other value, even "0", turns dialogs
  // off.
  const char* no = std::getenv("VOCARO_NO_DIALOGS");
  return !(no && *no);
}

void show_error(const std::string& text) {
  if (!dialogs_allowed()) return;
  const std::wstring body = win::widen(text);
  const std::wstring title = win::widen(identity::kProductName);
  MessageBoxW(nullptr, body.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

template <class Fn>
Fn proc(HMODULE module, const char* name) {
  // A missing export stays null through both casts, which load() relies on for its check.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

Expected<Loader> Loader::load() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return fail("find the executable's folder: " + win::last_error_text());
    // A result equal to the buffer size means the path was cut off. A 300-character path fills the
    // first 260, so the buffer doubles to 520 and the second call returns 300.
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  const std::filesystem::path dll = std::filesystem::path(exe).parent_path() / "WebView2Loader.dll";
  // Only this file: what it loads in turn comes from the system folder, not the current directory.
  HMODULE module =
      LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return fail("load " + win::narrow(dll.wstring()) + ": " + win::last_error_text());
  Loader loader;
  loader.create_ = proc<CreateEnvironment>(module, "CreateCoreWebView2EnvironmentWithOptions");
  loader.version_ = proc<GetVersion>(module, "GetAvailableCoreWebView2BrowserVersionString");
  if (!loader.create_ || !loader.version_) {
    return fail(win::narrow(dll.wstring()) + " is not a WebView2 loader: " + win::last_error_text());
  }
  // Kept loaded for the life of the process: the environment calls back into it.
  return loader;
}

Expected<std::wstring> Loader::runtime_version(HRESULT* code) const {
  LPWSTR version = nullptr;
  // The null folder asks for the installed runtime, not a fixed copy shipped with the app.
  HRESULT hr = version_(nullptr, &version);
  // The loader answers success with no version when nothing is installed.
  if (SUCCEEDED(hr) && !version) hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Set on success and failure alike, before the early return, so the caller can classify the
  // error.
  if (code) *code = hr;
  if (FAILED(hr)) return fail("find the " + std::string(kRuntimeName) + ": " + win::hresult_text(hr));
  std::wstring out(version);
  CoTaskMemFree(version);
  return out;
}

HRESULT Loader::create_environment(const std::wstring& user_data_folder,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  // The returned HRESULT covers only starting the work; the environment itself arrives through the
  // handler.
  return create_(nullptr, user_data_folder.c_str(), nullptr, done);
}

bool is_runtime_missing(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

void report_missing_runtime() {
  std::fprintf(stderr,
               "vocaro: the application failed to run: the %s is not installed. Install it from "
               "https://developer.microsoft.com/microsoft-edge/webview2/ and start Vocaro again.\n",
               kRuntimeName);
  // Flushed first because the message box blocks until it is dismissed.
  std::fflush(stderr);
  show_error(
      "Vocaro needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
      "Install the Microsoft Edge WebView2 Runtime from "
      "https://developer.microsoft.com/microsoft-edge/webview2/ (the \"Evergreen\" runtime), then start "
      "Vocaro again.");
}

void report_fatal(const std::string& why) {
  std::fprintf(stderr, "vocaro: the application failed to run: %s\n", why.c_str());
}

}  // namespace vocaro::webview2
