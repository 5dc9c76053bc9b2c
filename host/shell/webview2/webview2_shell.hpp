#pragma once
// The desktop shell on Windows: the frameless main window holding a WebView2 web view that shows the
// embedded UI, with the command bridge, events, single-instance hand-over and the shell facilities.
// The bridge script, message handling and facilities are the GTK shell's; only the transport differs.

#include <memory>
#include <string>
#include <vector>

#include "core/asset_table.hpp"
#include "core/folder_lock.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_shell.hpp"

namespace vocaro::webview2 {

struct WebView2ShellOptions {
  std::vector<std::string> args;             // this launch's command line, in UTF-8
  const AssetTable* assets = nullptr;        // served for the app's origin
  std::string dev_url;                       // non-empty: load the UI from this development server
  std::string data_dir;                      // the web view's profile lives under it, in "webview"
  std::unique_ptr<SingleInstance> instance;  // the claimed instance, served for later launches
  std::unique_ptr<FolderLock> data_folder;   // held for the app's life; let go with the instance on restart
};

// The asset protocol: WebView2 serves the embedded files for this origin through WebResourceRequested.
// A host under "localhost" never leaves the machine and counts as a secure context.
inline constexpr const char* kAssetScheme = "vocaro-app";
inline constexpr const char* kAppOrigin = "http://vocaro-app.localhost";

// The exit code when the WebView2 Runtime is not installed (after telling the user what to install).
inline constexpr int kExitNoWebViewRuntime = 3;

class WebView2Shell final : public WindowShell {
 public:
  explicit WebView2Shell(WebView2ShellOptions options);
  ~WebView2Shell() override;

  // Main thread. Exit code 1 with a message when the window or the web view cannot be made, and
  // kExitNoWebViewRuntime when there is no runtime to make it with.
  int run(Bridge& bridge) override;
  void emit(std::string_view event, std::string payload_json) noexcept override;
  void post_to_main(std::function<void()> fn) override;
  void set_restart_successor(std::function<bool()> start) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vocaro::webview2
