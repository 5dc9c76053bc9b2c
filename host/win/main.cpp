// The vocaro executable on Windows: the desktop app on the WebView2 shell.
//   vocaro.exe [vocaro://link]   the desktop app (one copy per user; a later launch hands over its link)
//   vocaro.exe --version

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/device_catalogue.hpp"
#include "audio/wasapi/wasapi_audio.hpp"
#include "core/app_paths.hpp"
#include "core/asset_table.hpp"
#include "core/bridge.hpp"
#include "core/build_settings.hpp"
#include "core/call_state.hpp"
#include "core/csp.hpp"
#include "core/history_store.hpp"
#include "core/host_commands.hpp"
#include "core/identity.hpp"
#include "core/private_files.hpp"
#include "core/win/win_text.hpp"
#include "shell/single_instance.hpp"
#include "shell/update/updater.hpp"
#include "shell/webview2/webview2_shell.hpp"

namespace {

// The command line as the user typed it, in UTF-8 (main's argv is in the ANSI code page).
std::vector<std::string> utf8_args() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) args.push_back(vocaro::win::narrow(wide[i]));
  LocalFree(wide);
  return args;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

// The Windows build has no capture engine yet (the speech streams' Windows driver comes separately):
// the call commands answer with the same failure the page already shows for a broken audio backend.
class NoCaptureEngine final : public vocaro::CaptureEngine {
 public:
  vocaro::Expected<std::unique_ptr<vocaro::ActiveCall>> start(const vocaro::CallRequest&) override {
    return vocaro::fail("audio backend error: live calls are not available in this Windows build yet");
  }
};

int serve(vocaro::WindowShell& shell) {
  vocaro::WasapiAudioSystem audio;
  NoCaptureEngine engine;
  vocaro::CallState calls(engine);
  vocaro::HistoryStore history(vocaro::app_data_dir);
  vocaro::Bridge bridge;
  vocaro::register_host_commands(bridge,
                                 {calls, history, [&audio] { return vocaro::list_audio_devices_command(audio); }});
  // Also removes the vocaro.exe.old the last update moved aside.
  vocaro::update::register_update_commands(bridge, vocaro::update::updater_for_this_executable(),
                                           [&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); });
  int code = shell.run(bridge);
  (void)calls.stop();  // window closed: no call outlives the host
  return code;
}

}  // namespace

int main() {
  std::vector<std::string> args = utf8_args();
  if (has_flag(args, "--version")) {
    std::printf("%s %s\n", vocaro::identity::kProductName.data(), vocaro::identity::kVersion.data());
    return 0;
  }

  std::error_code ec;
  vocaro::Handover mine{args, vocaro::win::narrow(std::filesystem::current_path(ec).wstring())};
  std::unique_ptr<vocaro::SingleInstance> instance;
  auto claim = vocaro::claim_instance(vocaro::default_runtime_dir(), mine);
  if (!claim) {
    // The lock itself cannot be created: better two copies than none; only hand-over is lost.
    std::fprintf(stderr, "[vocaro] single instance unavailable: %s\n", claim.error().c_str());
  } else if (claim->handed_over) {
    return 0;
  } else if (!claim->unresponsive.empty()) {
    std::fprintf(stderr,
                 "vocaro: Vocaro is already running but is not responding (%s). Wait for it or close it, "
                 "then start Vocaro again.\n",
                 claim->unresponsive.c_str());
    return 1;
  } else {
    instance = std::move(claim->owner);
  }

  auto data_dir = vocaro::app_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "vocaro: the application failed to run: %s\n", data_dir.error().c_str());
    return 1;
  }
  if (auto made = vocaro::private_files::secure_app_data(*data_dir); !made) {
    std::fprintf(stderr, "[vocaro] couldn't create the app data folder: %s\n", made.error().c_str());
  }

  vocaro::AssetTable assets(vocaro::embedded_assets(),
                            vocaro::content_security_policy({.backend_url = vocaro::build::kBackendUrl,
                                                             .auth_url = vocaro::build::kAuthUrl,
                                                             .stt_host = vocaro::build::kSttHost,
                                                             .asset_scheme = vocaro::webview2::kAssetScheme}));
  vocaro::webview2::WebView2ShellOptions options;
  options.args = args;
  options.assets = &assets;
  options.dev_url = std::string(vocaro::build::kDevUrl);
  options.data_dir = vocaro::win::narrow(data_dir->wstring());
  options.instance = std::move(instance);
  vocaro::webview2::WebView2Shell shell(std::move(options));
  return serve(shell);
}
