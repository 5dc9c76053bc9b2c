#pragma once
// The WebView2 loader. Its static library is built by MSVC for MSVC's runtime (security cookies,
// thread-safe statics, MSVC's operator new) and does not link with mingw-w64, so WebView2Loader.dll,
// shipped beside the executable, is loaded at run time. It finds the installed WebView2 Runtime.

#include <windows.h>

#include <string>

#include "core/expected.hpp"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace vocaro::webview2 {

// What the user is told to install when there is no runtime.
inline constexpr const char* kRuntimeName = "Microsoft Edge WebView2 Runtime";

class Loader {
 public:
  // Loads WebView2Loader.dll from the executable's own folder (never from the search path, where
  // another program could have put one). Fails with what went wrong.
  static Expected<Loader> load();

  // The installed runtime's version, or a failure. An HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) failure
  // means no runtime is installed.
  Expected<std::wstring> runtime_version(HRESULT* code = nullptr) const;

  HRESULT create_environment(const std::wstring& user_data_folder,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  CreateEnvironment create_ = nullptr;
  GetVersion version_ = nullptr;
};

// Whether `hr` says the runtime is not installed.
bool is_runtime_missing(HRESULT hr);

// Tells the user which runtime to install: a message box, or, when VOCARO_NO_DIALOGS is set (tests,
// unattended runs), only the line on the standard error stream that is always written.
void report_missing_runtime();

// Any other reason the app cannot start: one line on the standard error stream, no dialog of its own.
void report_fatal(const std::string& why);

}  // namespace vocaro::webview2
