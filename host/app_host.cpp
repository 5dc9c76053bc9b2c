#include "app_host.hpp"

#include <cstdio>

#include "audio/audio_system.hpp"
#include "audio/capture_engine.hpp"
#include "audio/device_catalogue.hpp"
#include "core/app_paths.hpp"
#include "core/bridge.hpp"
#include "core/call_journal.hpp"
#include "core/call_state.hpp"
#include "core/history_commands.hpp"
#include "core/history_index.hpp"
#include "core/history_store.hpp"
#include "core/host_commands.hpp"
#include "core/local_backend.hpp"
#include "core/private_files.hpp"
#include "shell/update/updater.hpp"
#include "shell/window_shell.hpp"
#include "speech/runtime.hpp"

namespace vocaro {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

InstanceStart claim_single_instance(const Handover& mine) {
  auto claim = claim_instance(default_runtime_dir(), mine);
  if (!claim) {
    // The lock itself cannot be created: better two copies than none; only hand-over is lost.
    std::fprintf(stderr, "[vocaro] single instance unavailable: %s\n", claim.error().c_str());
    return {};
  }
  if (claim->handed_over) return {nullptr, 0};
  if (!claim->unresponsive.empty()) {
    // A copy runs but is stuck: a second one would share its web profile and history, so stop here.
    std::fprintf(stderr,
                 "vocaro: Vocaro is already running but is not responding (%s). Wait for it or close it, "
                 "then start Vocaro again.\n",
                 claim->unresponsive.c_str());
    return {nullptr, 1};
  }
  return {std::move(claim->owner), std::nullopt};
}

void secure_app_data(const std::filesystem::path& dir) {
  if (auto made = private_files::secure_app_data(dir); !made) {
    const auto name = dir.u8string();
    std::fprintf(stderr, "[vocaro] couldn't create the app data folder %.*s: %s\n", static_cast<int>(name.size()),
                 reinterpret_cast<const char*>(name.data()), made.error().c_str());
  }
}

DataFolderStart claim_data_folder(const std::filesystem::path& dir) {
  auto claim = lock_folder(dir);
  const auto name = dir.u8string();
  if (!claim) {
    std::fprintf(stderr, "[vocaro] data folder lock unavailable: %s\n", claim.error().c_str());
    return {};
  }
  if (claim->held_elsewhere) {
    std::fprintf(stderr, "vocaro: another copy of Vocaro is using %.*s. Close it, then start Vocaro again.\n",
                 static_cast<int>(name.size()), reinterpret_cast<const char*>(name.data()));
    return {nullptr, 1};
  }
  HistoryStore history([dir]() -> Expected<std::filesystem::path> { return dir; });
  if (std::size_t stale = history.remove_stale_temp_files(); stale > 0)
    std::fprintf(stderr, "[vocaro] removed %zu unfinished call record files\n", stale);
  return {std::move(claim->lock), std::nullopt};
}

int serve(WindowShell& shell, CaptureEngine& engine, AudioSystem& audio, LocalBackend* backend) {
  CallState calls(engine);
  HistoryStore history(app_data_dir);
  CallJournal journal(app_data_dir);
  Bridge bridge;
  register_host_commands(bridge, {calls, history, journal, [&audio] { return list_audio_devices_command(audio); }});
  // Reconciled with the folder on its own thread from now on; History's commands wait for it there.
  HistoryIndex index(app_data_dir, [&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); });
  history.on_change([&index](std::string_view id) {
    if (id.empty()) {
      index.reconcile();
    } else {
      index.refresh(std::string(id));
    }
  });
  register_history_index_commands(bridge, history, index);
  // Where the page finds its coach and with which key; null with a hosted backend.
  bridge.add("local_services", [backend](const Json&) -> CommandResult {
    return backend ? RawJson{backend->status_json()} : raw_null();
  });
  if (backend) backend->set_emitter(&shell);
  // Also removes the installers of earlier updates, where updates use one.
  auto updater = update::updater_for_this_executable();
  update::register_update_commands(bridge, updater,
                                   [&shell](std::function<void()> fn) { shell.post_to_main(std::move(fn)); });
  // After a Windows update the restart runs its installer, which starts the app again when done.
  shell.set_restart_successor([updater] { return updater->start_installer(); });
  int code = shell.run(bridge);
  if (backend) backend->set_emitter(nullptr);
  (void)calls.stop();
  return code;
}

int serve_with(WindowShell& shell, AudioSystem& audio, LocalBackend* backend) {
  Runtime runtime;  // "vo-runtime": speech streams and the mute relay
  AudioCaptureEngine engine(audio, runtime, shell);
  return serve(shell, engine, audio, backend);
}

}  // namespace vocaro
