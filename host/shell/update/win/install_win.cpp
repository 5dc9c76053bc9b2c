#include <windows.h>

#include <thread>

#include "core/win/win_text.hpp"
#include "shell/update/install.hpp"

namespace vocaro::update {
namespace {

bool file_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Write-through: the rename is on the disk before the call returns, so a power cut after the install
// answered cannot bring the old name back.
bool move(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

std::filesystem::path previous_version_path(const std::filesystem::path& target) {
  std::filesystem::path old = target;
  old += ".old";
  return old;
}

// Windows keeps a running executable's file open against writes and deletion, but allows a rename: the
// running file moves aside and the new one takes its name, so the next start runs the new version.
Status install_executable(const std::filesystem::path& staged, const std::filesystem::path& target) {
  auto old = previous_version_path(target);
  if (file_exists(old) && !DeleteFileW(old.c_str()) && file_exists(old)) {
    return fail("couldn't remove the previous version " + old.string() + ": " + win::last_error_text());
  }
  if (!move(target, old)) return fail("couldn't move the running executable aside: " + win::last_error_text());
  if (!move(staged, target)) {
    std::string why = win::last_error_text();
    if (!move(old, target)) {
      return fail("couldn't move the new executable into place: " + why + "; the previous version is left at " +
                  old.string() + ": " + win::last_error_text());
    }
    return fail("couldn't move the new executable into place: " + why);
  }
  return ok_status();
}

Status remove_previous_version(const std::filesystem::path& target, std::chrono::milliseconds patience) {
  auto old = previous_version_path(target);
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    if (DeleteFileW(old.c_str())) return ok_status();
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ok_status();
    // In use: the version that restarted into this one may still be ending.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("couldn't remove the previous version " + old.string() + ": " + win::error_text(code));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace vocaro::update
