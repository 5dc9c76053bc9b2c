#pragma once
// Auto-update: read the manifest, compare versions, download the artefact for this platform, verify
// its minisign signature and only then replace the executable. Any failure leaves the running copy as is.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/expected.hpp"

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
  std::filesystem::path target;                                      // the executable to replace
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
  // Any thread. Downloads, verifies and installs `info`; the old executable stays on any failure.
  Status download_and_install(const UpdateInfo& info);

 private:
  UpdaterConfig config_;
};

// The updater of the running executable with this build's settings (manifest address, signature key,
// version, platform), for every platform's start-up. It also starts removing what the last update left
// beside the executable (Windows: the replaced version, once its process has ended) on a thread of its
// own. Main thread, once at start.
std::shared_ptr<Updater> updater_for_this_executable();

// Registers "update_check" and "update_download_and_install" (asynchronous; work on a thread of their
// own, answers through `post_to_main`). Main thread only, once at start.
void register_update_commands(Bridge& bridge, std::shared_ptr<Updater> updater,
                              std::function<void(std::function<void()>)> post_to_main);

}  // namespace vocaro::update
