// The vocaro executable on Windows: assembles the host on a window shell and runs it until the
// application ends.
//   vocaro.exe [vocaro://link]   the desktop app on WebView2 (one copy per user; a later launch hands over
//                                its link)
//   vocaro.exe --headless        the same commands as JSON lines on stdin/stdout, no window
//   vocaro.exe --version

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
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
#include "core/process_info.hpp"
#include "core/win/win_text.hpp"
#include "local/local_services.hpp"
#include "shell/headless/headless_shell.hpp"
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

// A windowed program started from a console gets no standard streams of its own: the headless host
// then talks through its parent's console. Streams a caller redirected are kept.
void use_parent_console() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!std::freopen("CONIN$", "r", stdin) || !std::freopen("CONOUT$", "w", stdout) ||
      !std::freopen("CONOUT$", "w", stderr)) {
    return;
  }
  std::cin.clear();
}

// The app's own coach and speech service, started now so they are serving by the time the page asks;
// or, for development and benchmarks, the coach already serving at VOCARO_SERVICES_URL. None with a
// hosted backend.
std::unique_ptr<vocaro::LocalBackend> local_backend(const std::filesystem::path& data_dir) {
  if (!vocaro::build::kBackendUrl.empty()) return nullptr;
  if (const char* url = std::getenv("VOCARO_SERVICES_URL"); url && *url) {
    return std::make_unique<vocaro::local::ExternalBackend>(vocaro::url_origin(url));
  }
  auto exe = vocaro::process_info::executable_path();
  vocaro::local::LocalServicesOptions options;
  options.programs = vocaro::local::find_service_programs(exe ? *exe : std::filesystem::path("vocaro.exe"));
  options.log_file = data_dir / "logs" / "services.log";
  auto services = std::make_unique<vocaro::local::LocalServices>(std::move(options));
  services->start();
  return services;
}

int run_headless() {
  use_parent_console();
  // Lines end in "\n" alone, as on every other platform: readers split on it.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  vocaro::DataFolderStart folder;
  if (auto dir = vocaro::app_data_dir()) {
    vocaro::secure_app_data(*dir);
    folder = vocaro::claim_data_folder(*dir);
    if (folder.exit_code) return *folder.exit_code;
  }
  // Headless too, the app on Windows starts its own services (without a data folder, nowhere to log).
  std::unique_ptr<vocaro::LocalBackend> backend;
  if (auto dir = vocaro::app_data_dir()) backend = local_backend(*dir);
  vocaro::HeadlessShell shell(std::cin, stdout);
  vocaro::WasapiAudioSystem audio;
  int code = vocaro::serve_with(shell, audio, backend.get());
  backend.reset();  // ends the services
  return code;
}

}  // namespace

int main() {
  std::vector<std::string> args = utf8_args();
  if (vocaro::has_flag(args, "--version")) {
    std::printf("%s %s\n", vocaro::identity::kProductName.data(), vocaro::identity::kVersion.data());
    return 0;
  }
  if (vocaro::has_flag(args, "--headless")) return run_headless();

  std::error_code ec;
  auto instance =
      vocaro::claim_single_instance({args, vocaro::win::narrow(std::filesystem::current_path(ec).wstring())});
  if (instance.exit_code) return *instance.exit_code;

  auto data_dir = vocaro::app_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "vocaro: the application failed to run: %s\n", data_dir.error().c_str());
    return 1;
  }
  vocaro::secure_app_data(*data_dir);
  // After the single-instance check, so a later launch still hands over to the running copy; a headless
  // host on this folder turns the app away.
  auto folder = vocaro::claim_data_folder(*data_dir);
  if (folder.exit_code) return *folder.exit_code;

  std::unique_ptr<vocaro::LocalBackend> backend = local_backend(*data_dir);
  vocaro::AssetTable assets(vocaro::embedded_assets(), [&backend] {
    // The coach's address is its socket's, open before the window and the same for the app's life, so
    // the policy made now holds for a coach that starts later or again.
    std::string local = backend ? backend->backend_origin(std::chrono::seconds(10)) : std::string();
    return vocaro::content_security_policy({.backend_url = vocaro::build::kBackendUrl,
                                            .local_backend_origin = local,
                                            .auth_url = vocaro::build::kAuthUrl,
                                            .stt_host = vocaro::build::kSttHost,
                                            .asset_scheme = vocaro::webview2::kAssetScheme});
  });
  vocaro::webview2::WebView2ShellOptions options;
  options.args = args;
  options.assets = &assets;
  options.dev_url = std::string(vocaro::build::kDevUrl);
  options.data_dir = vocaro::win::narrow(data_dir->wstring());
  options.instance = std::move(instance.owner);
  options.data_folder = std::move(folder.lock);
  int code = 0;
  {
    vocaro::webview2::WebView2Shell shell(std::move(options));
    vocaro::WasapiAudioSystem audio;
    code = vocaro::serve_with(shell, audio, backend.get());
  }
  backend.reset();  // ends the services
  return code;
}
