#include "core/durable_file.hpp"
#include "shell/update/install.hpp"

namespace vocaro::update {

// A running executable may be renamed over: the process keeps the old file's inode until it ends.
Status install_executable(const std::filesystem::path& staged, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(staged,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  return durable::replace(staged, target);
}

// Renaming over the running file leaves nothing behind.
std::filesystem::path previous_version_path(const std::filesystem::path&) { return {}; }

Status remove_previous_version(const std::filesystem::path&, std::chrono::milliseconds) { return ok_status(); }

}  // namespace vocaro::update
