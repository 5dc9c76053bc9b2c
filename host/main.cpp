// The vocaro executable: assembles the host on a window shell and runs it until the application ends.
//   vocaro [vocaro://link]      the desktop app (one copy per user; a later launch hands over its link)
//   vocaro --headless           the same commands as JSON lines on stdin/stdout, no window
//   vocaro --automation         the desktop app, drivable by a WebDriver (tests)

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture_engine.hpp"
#include "audio/device_catalogue.hpp"
#include "audio/pulse/pulse_audio.hpp"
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
#include "shell/gtk/gtk_shell.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/update/updater.hpp"

namespace {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

// The data folder holds transcripts and the web view's storage: owner-only, and closed if an earlier
// version left it open. A failure here is not fatal; the commands report their own.
void secure_app_data(const std::filesystem::path& dir) {
  if (auto made = vocaro::private_files::secure_app_data(dir); !made) {
    std::fprintf(stderr, "[vocaro] couldn't create the app data folder %s: %s\n", dir.c_str(), made.error().c_str());
  }
}

int serve(vocaro::WindowShell& shell) {
  vocaro::PulseAudioSystem audio;
  vocaro::Runtime runtime;  // "vo-runtime": speech streams and the mute relay
  vocaro::AudioCaptureEngine engine(audio, runtime, shell);
  vocaro::CallState calls(engine);
  vocaro::HistoryStore history(vocaro::app_data_dir);
  vocaro::Bridge bridge;
  vocaro::register_host_commands(bridge,
                                 {calls, history, [&audio] { return vocaro::list_audio_devices_command(audio); }});
  vocaro::update::register_update_commands(bridge, vocaro::update::updater_for_this_executable(),
                                           [&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); });
  int code = shell.run(bridge);
  (void)calls.stop();  // end of input or window closed: no call outlives the host
  return code;
}

std::unique_ptr<vocaro::WindowShell> desktop_shell(const std::vector<std::string>& args,
                                                   const vocaro::AssetTable& assets, bool& handed_over) {
  std::error_code ec;
  vocaro::Handover mine{args, std::filesystem::current_path(ec).string()};
  std::unique_ptr<vocaro::SingleInstance> instance;
  auto claim = vocaro::claim_instance(vocaro::default_runtime_dir(), mine);
  if (!claim) {
    // The lock itself cannot be created: better two copies than none; only hand-over is lost.
    std::fprintf(stderr, "[vocaro] single instance unavailable: %s\n", claim.error().c_str());
  } else if (claim->handed_over) {
    handed_over = true;
    return nullptr;
  } else if (!claim->unresponsive.empty()) {
    // A copy runs but is stuck: a second one would share its web profile and history, so stop here.
    std::fprintf(stderr,
                 "vocaro: Vocaro is already running but is not responding (%s). Wait for it or close it, "
                 "then start Vocaro again.\n",
                 claim->unresponsive.c_str());
    return nullptr;
  } else {
    instance = std::move(claim->owner);
  }

  auto data_dir = vocaro::app_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "vocaro: the application failed to run: %s\n", data_dir.error().c_str());
    return nullptr;
  }
  secure_app_data(*data_dir);
  vocaro::gtk::GtkShellOptions options;
  options.args = args;
  options.assets = &assets;
  options.dev_url = std::string(vocaro::build::kDevUrl);
  options.data_dir = data_dir->string();
  options.automation = has_flag(args, "--automation");
  options.instance = std::move(instance);
  return std::make_unique<vocaro::gtk::GtkShell>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread, GTK or WebKit (whose helper processes inherit the mask) creates a file.
  vocaro::private_files::restrict_new_files();
  std::vector<std::string> args(argv, argv + argc);
  if (has_flag(args, "--version")) {
    std::printf("%s %s\n", vocaro::identity::kProductName.data(), vocaro::identity::kVersion.data());
    return 0;
  }
  if (has_flag(args, "--headless")) {
    if (auto dir = vocaro::app_data_dir()) secure_app_data(*dir);
    vocaro::HeadlessShell shell(std::cin, stdout);
    return serve(shell);
  }

  vocaro::AssetTable assets(vocaro::embedded_assets(),
                            vocaro::content_security_policy({.backend_url = vocaro::build::kBackendUrl,
                                                             .auth_url = vocaro::build::kAuthUrl,
                                                             .stt_host = vocaro::build::kSttHost,
                                                             .asset_scheme = vocaro::gtk::kAssetScheme}));
  bool handed_over = false;
  auto shell = desktop_shell(args, assets, handed_over);
  if (handed_over) return 0;
  if (!shell) return 1;
  return serve(*shell);
}
