#include <windows.h>

#include "core/folder_lock.hpp"
#include "core/win/win_text.hpp"

namespace vocaro {
namespace {

class ExclusiveFile final : public FolderLock {
 public:
  explicit ExclusiveFile(HANDLE h) : h_(h) {}
  ~ExclusiveFile() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

}  // namespace

// Opened with no sharing: a second opener gets a sharing violation until this handle closes.
Expected<FolderClaim> lock_folder(const std::filesystem::path& dir) {
  const auto path = dir / ".lock";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return FolderClaim{nullptr, true};
    return fail("open .lock: " + win::last_error_text());
  }
  return FolderClaim{std::make_unique<ExclusiveFile>(h), false};
}

}  // namespace vocaro
