// The vocaro executable: assembles the host on a window shell and runs it until the application ends.
//   vocaro [vocaro://link]      the desktop app (one copy per user; a later launch hands over its link)
//   vocaro --headless           the same commands as JSON lines on stdin/stdout, no window
//   vocaro --automation         the desktop app, drivable by a WebDriver (tests)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app_host.hpp"
#include "audio/pulse/pulse_audio.hpp"
#include "core/app_paths.hpp"
#include "core/asset_table.hpp"
#include "core/build_settings.hpp"
#include "core/csp.hpp"
#include "core/identity.hpp"
#include "core/private_files.hpp"
#include "core/process_info.hpp"
#include "local/local_services.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/headless/headless_shell.hpp"

namespace {

// The app's own coach and speech service, started now so they are serving by the time the page asks;
// or, for development and benchmarks, the coach already serving at VOCARO_SERVICES_URL.
std::unique_ptr<vocaro::LocalBackend> local_backend(const std::filesystem::path& data_dir) {
  if (const char* url = std::getenv("VOCARO_SERVICES_URL"); url && *url) {
    return std::make_unique<vocaro::local::ExternalBackend>(vocaro::url_origin(url));
  }
  auto exe = vocaro::process_info::executable_path();
  vocaro::local::LocalServicesOptions options;
  options.programs = vocaro::local::find_service_programs(exe ? *exe : std::filesystem::path("/usr/bin/vocaro"));
  options.log_file = data_dir / "logs" / "services.log";
  auto services = std::make_unique<vocaro::local::LocalServices>(std::move(options));
  services->start();
  return services;
}

std::unique_ptr<vocaro::WindowShell> desktop_shell(
    const std::vector<std::string>& args, const vocaro::AssetTable& assets, int& exit_code,
    const std::function<void(const std::filesystem::path&)>& before_window) {
  std::error_code ec;
  auto instance = vocaro::claim_single_instance({args, std::filesystem::current_path(ec).string()});
  if (instance.exit_code) {
    exit_code = *instance.exit_code;
    return nullptr;
  }

  auto data_dir = vocaro::app_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "vocaro: the application failed to run: %s\n", data_dir.error().c_str());
    return nullptr;
  }
  vocaro::secure_app_data(*data_dir);
  // After the single-instance check, so a later launch still hands over to the running copy; a headless
  // host on this folder turns the app away.
  auto folder = vocaro::claim_data_folder(*data_dir);
  if (folder.exit_code) {
    exit_code = *folder.exit_code;
    return nullptr;
  }
  before_window(*data_dir);
  vocaro::gtk::GtkShellOptions options;
  options.args = args;
  options.assets = &assets;
  options.dev_url = std::string(vocaro::build::kDevUrl);
  options.data_dir = data_dir->string();
  options.automation = vocaro::has_flag(args, "--automation");
  options.instance = std::move(instance.owner);
  options.data_folder = std::move(folder.lock);
  return std::make_unique<vocaro::gtk::GtkShell>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread, GTK or WebKit (whose helper processes inherit the mask) creates a file.
  vocaro::private_files::restrict_new_files();
  std::vector<std::string> args(argv, argv + argc);
  if (vocaro::has_flag(args, "--version")) {
    std::printf("%s %s\n", vocaro::identity::kProductName.data(), vocaro::identity::kVersion.data());
    return 0;
  }
  if (vocaro::has_flag(args, "--headless")) {
    // No single-instance lock here (tests run many copies, each with its own folder): the folder's own.
    vocaro::DataFolderStart folder;
    if (auto dir = vocaro::app_data_dir()) {
      vocaro::secure_app_data(*dir);
      folder = vocaro::claim_data_folder(*dir);
      if (folder.exit_code) return *folder.exit_code;
    }
    vocaro::HeadlessShell shell(std::cin, stdout);
    vocaro::PulseAudioSystem audio;
    return vocaro::serve_with(shell, audio);
  }

  int exit_code = 1;
  std::unique_ptr<vocaro::LocalBackend> backend;
  auto assets = std::make_unique<vocaro::AssetTable>(vocaro::embedded_assets(), [&backend] {
    // The coach's address is its socket's, open before the window and the same for the app's life, so
    // the policy made now holds for a coach that starts later or again. It waits only for a socket that
    // could not be opened yet.
    std::string local = backend ? backend->backend_origin(std::chrono::seconds(10)) : std::string();
    return vocaro::content_security_policy({.backend_url = vocaro::build::kBackendUrl,
                                            .local_backend_origin = local,
                                            .auth_url = vocaro::build::kAuthUrl,
                                            .stt_host = vocaro::build::kSttHost,
                                            .asset_scheme = vocaro::gtk::kAssetScheme});
  });
  auto shell = desktop_shell(args, *assets, exit_code, [&backend](const std::filesystem::path& data_dir) {
    if (vocaro::build::kBackendUrl.empty()) backend = local_backend(data_dir);
  });
  if (!shell) return exit_code;
  vocaro::PulseAudioSystem audio;
  int code = vocaro::serve_with(*shell, audio, backend.get());
  shell.reset();
  backend.reset();  // ends the services
  return code;
}
