#pragma once
// The desktop shell on Linux: one frameless GTK window holding a WebKitGTK web view that shows the
// embedded UI, with the command bridge, events, single instance hand-over and the shell facilities.

#include <memory>
#include <string>
#include <vector>

#include "core/asset_table.hpp"
#include "core/folder_lock.hpp"
#include "shell/facilities.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_shell.hpp"

namespace vocaro::gtk {

struct GtkShellOptions {
  std::vector<std::string> args;             // this launch's command line
  const AssetTable* assets = nullptr;        // served on the asset protocol
  std::string dev_url;                       // non-empty: load the UI from this development server
  std::string data_dir;                      // the web view's storage lives under it
  bool automation = false;                   // launched by a WebDriver: let it drive the web view
  std::unique_ptr<SingleInstance> instance;  // the claimed instance, served for later launches
  std::unique_ptr<FolderLock> data_folder;   // held for the app's life; let go with the instance on restart
};

// The asset protocol's scheme and the page's address on it.
inline constexpr const char* kAssetScheme = "vocaro-app";
inline constexpr const char* kAppOrigin = "vocaro-app://localhost";

class GtkShell final : public WindowShell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  // Main thread. Fails fast (exit code 1 with a message) when there is no display.
  int run(Bridge& bridge) override;
  void emit(std::string_view event, std::string payload_json) noexcept override;
  void post_to_main(std::function<void()> fn) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vocaro::gtk
