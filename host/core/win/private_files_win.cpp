// Windows keeps a user's files private by the access list of the profile folder they live under
// (%APPDATA% grants only the user, the system and administrators), which new files and folders inherit.
// There is no creation mask to restrict and nothing an earlier version could have opened.

#include <system_error>

#include "core/private_files.hpp"

namespace vocaro::private_files {
namespace fs = std::filesystem;

void restrict_new_files() {}

void with_user_mask(const std::function<void()>& fn) { fn(); }

Status create_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (!fs::is_directory(dir, ec)) return fail("not a folder: " + dir.string());
  return ok_status();
}

bool is_open_to_others(const fs::path&) { return false; }

Expected<std::size_t> tighten_tree(const fs::path&) { return std::size_t{0}; }

Status secure_app_data(const fs::path& app_data) { return create_private_dir(app_data / "history"); }

}  // namespace vocaro::private_files
