#pragma once
// Putting a verified executable in place of the running one, which differs by platform: Linux renames
// over the running file; Windows cannot, so it moves the running file aside and removes it at the next
// start.

#include <chrono>
#include <filesystem>

#include "core/expected.hpp"

namespace vocaro::update {

// Any thread. Moves `staged` (a complete, verified executable in `target`'s folder) onto `target`. On
// failure `target` is the executable it was; `staged` is left for the caller to remove.
Status install_executable(const std::filesystem::path& staged, const std::filesystem::path& target);

// Where install_executable leaves the version it replaced while that version may still run ("x.exe.old"
// on Windows); Linux leaves nothing behind.
std::filesystem::path previous_version_path(const std::filesystem::path& target);

// Any thread; blocks up to `patience`. Removes what an earlier install left beside `target`, retrying
// while the previous version's process is still ending (its file stays in use until then). Nothing left
// there is success.
Status remove_previous_version(const std::filesystem::path& target, std::chrono::milliseconds patience);

}  // namespace vocaro::update
