#pragma once
// Putting a verified update to use, which differs by platform: Linux renames the new executable over the
// running one; Windows keeps the signed installer, locked against change, and runs it in passive mode when
// the app restarts (the installer waits for this copy to end, installs and starts the app again).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vocaro::update {

// A verified installer waiting for the restart; dropping it unstarted deletes its file.
class StagedInstaller {
 public:
  virtual ~StagedInstaller() = default;
  // Main thread. Starts the installer (progress shown, no questions); it waits for process `wait_for` to
  // end before installing and starts the app again when done. The caller then ends that process.
  virtual Status start(std::uint32_t wait_for) = 0;
};

// Checks a downloaded artefact's signature; an error text says why it was refused.
using Verify = std::function<Status(std::string_view bytes)>;

// Any thread. Puts `artefact` to use once `verify` accepts it: Linux replaces `target` with it and answers
// null; Windows writes it to a private temporary file, verifies what is on the disk and answers it staged.
// On any failure nothing is replaced or run, and nothing downloaded is left behind.
Expected<std::unique_ptr<StagedInstaller>> install_update(const std::string& artefact, const Verify& verify,
                                                          const std::filesystem::path& target);

// Where Windows keeps downloaded installers (the user's temporary folder); empty on Linux.
std::filesystem::path staged_installer_folder();

// Any thread; quick. Removes the installers earlier updates left (Windows), skipping one still running.
void remove_finished_installers();

// This process's id, for the installer to wait on.
std::uint32_t current_process_id();

}  // namespace vocaro::update
