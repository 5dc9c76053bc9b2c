#include <unistd.h>

#include "core/durable_file.hpp"
#include "shell/update/install.hpp"

namespace vocaro::update {

// A running executable may be renamed over: the process keeps the old file's inode until it ends, and
// the restart runs the new one.
Expected<std::unique_ptr<StagedInstaller>> install_update(const std::string& artefact, const Verify& verify,
                                                          const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  if (auto verified = verify(artefact); !verified) return fail("update rejected: " + verified.error());
  // Same folder, so the rename is atomic and never crosses file systems.
  fs::path staged = target;
  staged += ".update";
  if (auto written = durable::write_file(staged, artefact); !written) {
    return fail("couldn't install the update: " + written.error());
  }
  std::error_code ec;
  fs::permissions(staged,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  if (auto replaced = durable::replace(staged, target); !replaced) {
    fs::remove(staged, ec);
    return fail("couldn't install the update: " + replaced.error());
  }
  return std::unique_ptr<StagedInstaller>();
}

std::filesystem::path staged_installer_folder() { return {}; }

void remove_finished_installers() {}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace vocaro::update
