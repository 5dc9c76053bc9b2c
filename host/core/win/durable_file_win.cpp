#include <windows.h>

#include <algorithm>

#include "core/durable_file.hpp"
#include "core/win/win_text.hpp"

namespace vocaro::durable {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool close() {
    bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

Status write_all(Handle& file, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file.get(), p, chunk, &written, nullptr)) return fail(win::last_error_text());
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(file.get())) return fail(win::last_error_text());
  if (!file.close()) return fail(win::last_error_text());
  return ok_status();
}

// Readers may share a file being written, and rename or delete it under them, as on POSIX.
Handle create(const std::filesystem::path& path, DWORD disposition) {
  return Handle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

// The file inherits its folder's access list: under the user's profile, that user's alone.
Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  return write_all(file, bytes);
}

// CREATE_NEW fails on any existing entry, a link included, so nothing planted is followed.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file = create(path, CREATE_NEW);
  if (file.get() == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  auto written = write_all(file, bytes);
  if (!written) {
    file.close();
    DeleteFileW(path.c_str());
  }
  return written;
}

// NTFS journals the rename itself; write-through makes it reach the disk before the call returns, so the
// folder needs no flush of its own.
Status replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Windows refuses to replace a file another handle has open, even one shared for deletion: the history
  // index reading it, a virus scanner. Such a reader lets go within milliseconds; a lock held for longer
  // fails the save with its reason.
  constexpr int kAttempts = 20;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ok_status();
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kAttempts) {
      return fail(win::error_text(error));
    }
    Sleep(5);
  }
}

Status append_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file = create(path, OPEN_EXISTING);
  if (file.get() == INVALID_HANDLE_VALUE) return fail(win::last_error_text());
  LARGE_INTEGER before{};
  if (!SetFilePointerEx(file.get(), LARGE_INTEGER{}, &before, FILE_END)) return fail(win::last_error_text());
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (ok && left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    ok = WriteFile(file.get(), p, chunk, &written, nullptr) != 0;
    p += written;
    left -= written;
  }
  ok = ok && FlushFileBuffers(file.get());
  if (!ok) {
    auto error = win::last_error_text();
    if (SetFilePointerEx(file.get(), before, nullptr, FILE_BEGIN)) SetEndOfFile(file.get());
    return fail(std::move(error));
  }
  if (!file.close()) return fail(win::last_error_text());
  return ok_status();
}

// NTFS journals a new entry with its file, which FlushFileBuffers has written: nothing to flush here.
Status sync_folder(const std::filesystem::path&) { return ok_status(); }

Status remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return fail(win::last_error_text());
  return ok_status();
}

bool read_whole_file(const std::filesystem::path& path, std::string& out, std::uintmax_t max_bytes) {
  // Shared for deletion too: a save renames its new file over this one while the index may be reading it.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;  // folders cannot be opened this way either
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return false;
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < out.size()) {
    DWORD chunk = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
    if (!ReadFile(file.get(), out.data() + got, want, &chunk, nullptr)) return false;
    if (chunk == 0) break;  // shrank meanwhile: read as far as it goes
    got += chunk;
  }
  out.resize(got);
  return true;
}

}  // namespace vocaro::durable
