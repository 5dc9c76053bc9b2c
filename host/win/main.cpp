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

#include "app_host.hpp"
#include "audio/wasapi/wasapi_audio.hpp"
#include "core/app_paths.hpp"
#include "core/asset_table.hpp"
#include "core/build_settings.hpp"
#include "core/csp.hpp"
#include "core/identity.hpp"
#include "core/live_call.hpp"
#include "core/private_files.hpp"
#include "core/win/win_text.hpp"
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

// Live calls on Windows wait for the capture engine on WASAPI: until then the call commands answer with
// the failure the page already shows for a broken audio backend.
class NoCaptureEngine final : public vocaro::CaptureEngine {
 public:
  vocaro::Expected<std::unique_ptr<vocaro::ActiveCall>> start(const vocaro::CallRequest&) override {
    return vocaro::fail("audio backend error: live calls are not available in this Windows build yet");
  }
};

}  // namespace

int main() {
  std::vector<std::string> args = utf8_args();
  if (vocaro::has_flag(args, "--version")) {
    std::printf("%s %s\n", vocaro::identity::kProductName.data(), vocaro::identity::kVersion.data());
    return 0;
  }

  std::error_code ec;
  auto instance =
      vocaro::claim_single_instance({args, vocaro::win::narrow(std::filesystem::current_path(ec).wstring())});
  if (instance.exit_code) return *instance.exit_code;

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
  options.instance = std::move(instance.owner);
  vocaro::webview2::WebView2Shell shell(std::move(options));
  vocaro::WasapiAudioSystem audio;
  NoCaptureEngine engine;
  return vocaro::serve(shell, engine, audio);
}
