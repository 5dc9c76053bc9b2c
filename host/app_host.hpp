#pragma once
// What every desktop executable does around its window shell: the command line's flags, the one-copy
// rule and the commands the shell serves. Only the shell, the audio system and the capture engine differ
// by platform.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_lock.hpp"
#include "shell/single_instance.hpp"

namespace vocaro {

class AudioSystem;
class CaptureEngine;
class LocalBackend;
class WindowShell;

bool has_flag(const std::vector<std::string>& args, std::string_view flag);

// This launch's part in the one-copy rule: the instance when it is the running copy, or the code to exit
// with when it must not start (its link went to the running copy, or that copy is stuck).
struct InstanceStart {
  std::unique_ptr<SingleInstance> owner;
  std::optional<int> exit_code;
};
InstanceStart claim_single_instance(const Handover& mine);

// The data folder holds transcripts and the web view's storage: owner-only, and closed if an earlier
// version left it open. A failure is said, not fatal; the commands report their own.
void secure_app_data(const std::filesystem::path& dir);

// Claims the data folder for this process (see FolderLock), desktop app and headless host alike, and then
// removes the temporary files that saves cut short by a crash left: only the holder may, as another
// process's save may be under way. Empty when another copy holds it: that is said on standard error and
// this launch must exit. A lock that cannot be taken at all is said and run without (and nothing removed),
// as the app is more use running than not.
struct DataFolderStart {
  std::unique_ptr<FolderLock> lock;
  std::optional<int> exit_code;
};
DataFolderStart claim_data_folder(const std::filesystem::path& dir);

// Registers the host's commands and the updater, runs `shell` until the application ends, then ends
// any live call: no call outlives the host. `backend`: the app's own services, null for a hosted backend.
int serve(WindowShell& shell, CaptureEngine& engine, AudioSystem& audio, LocalBackend* backend = nullptr);

// `serve` with live calls captured from the platform's sound system.
int serve_with(WindowShell& shell, AudioSystem& audio, LocalBackend* backend = nullptr);

}  // namespace vocaro
