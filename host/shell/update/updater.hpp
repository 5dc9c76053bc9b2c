#pragma once
// Auto-update: read the manifest, compare versions, download the artefact for this platform, verify
// its minisign signature and only then put it to use (Linux: the new executable replaces the old one;
// Windows: the signed installer runs at the restart). Any failure leaves the running copy as is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/expected.hpp"
#include "shell/update/install.hpp"

namespace vocaro::update {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

struct UpdaterConfig {
  std::string manifest_url;  // empty: updates are off
  std::string public_key;    // base64 of a minisign public-key file
  std::string current_version;
  std::string platform;                                              // manifest key, "linux-x86_64"
  std::filesystem::path target;                                      // the executable to replace (Linux)
  std::function<Expected<std::string>(std::string_view url)> fetch;  // defaults to http_get
};

// -1, 0 or 1; numeric dotted versions with an optional pre-release after "-".
int compare_versions(std::string_view a, std::string_view b);

// The update the manifest offers for `platform` when it is newer than `current`, or nullopt.
Expected<std::optional<UpdateInfo>> read_manifest(std::string_view text, std::string_view current,
                                                  std::string_view platform);

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Any thread (blocking network work). nullopt when there is nothing newer.
  Expected<std::optional<UpdateInfo>> check();
  // Any thread. Downloads and verifies `info`, then installs it (Linux) or keeps its installer for the
  // restart (Windows). The running copy stays as it is on any failure.
  Status download_and_install(const UpdateInfo& info);
  // Main thread, at the restart. Starts the installer the last download kept, which waits for process
  // `wait_for` (by default this one) to end; false when there is none or it could not start (then the
  // restart starts this executable again, as without an update).
  bool start_installer(std::optional<std::uint32_t> wait_for = std::nullopt);

 private:
  UpdaterConfig config_;
  std::mutex mutex_;
  std::unique_ptr<StagedInstaller> installer_;  // guarded by mutex_
};

// The updater of the running executable with this build's settings (manifest address, signature key,
// version, platform), for every platform's start-up. It also removes the installers earlier updates left
// (Windows). Main thread, once at start.
std::shared_ptr<Updater> updater_for_this_executable();

// Registers "update_check" and "update_download_and_install" (asynchronous; work on a thread of their
// own, answers through `post_to_main`). Main thread only, once at start.
void register_update_commands(Bridge& bridge, std::shared_ptr<Updater> updater,
                              std::function<void(std::function<void()>)> post_to_main);

}  // namespace vocaro::update
