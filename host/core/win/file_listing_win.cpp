/*
 * Lists a folder's ".json" files by name without the extension, each with its size and last write
 * time, and reads the same pair for a single path. The listing takes stamps from the directory
 * enumeration, so it opens no ordinary file; an entry that is a reparse point goes through
 * stamp_of, which opens what the link leads to.
 */
#include <windows.h>

#include <string_view>

#include "core/file_listing.hpp"
#include "core/win/win_text.hpp"

namespace vocaro {
namespace {

FileStamp stamp(DWORD size_high, DWORD size_low, FILETIME written) {
  // Widened before the shift, since shifting a 32-bit DWORD by 32 is undefined. High 1 and low 5
  // give 4294967301.
  return {
      static_cast<std::int64_t>((static_cast<std::uint64_t>(size_high) << 32) | size_low),
      static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime)};
}

}  // namespace

std::vector<ListedFile> list_json_files(const std::filesystem::path& dir) {
  std::vector<ListedFile> out;
  WIN32_FIND_DATAW found;
  const std::wstring pattern = (dir / L"*").wstring();
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  // A folder that cannot be searched gives the same empty list as one without matches.
  if (h == INVALID_HANDLE_VALUE) return out;
  constexpr std::wstring_view kExt = L".json";
  do {
    const std::wstring_view name(found.cFileName);
    // A file named just ".json" is skipped, as its name would come out empty. The match is
    // case-sensitive.
    if (name.size() <= kExt.size() || !name.ends_with(kExt)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    FileStamp s = stamp(found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link: what it points to is what a read sees.
      auto target = stamp_of(dir / std::wstring(name));
      // A link whose target cannot be opened, or is a folder, is left out.
      if (!target) continue;
      s = *target;
    }
    out.push_back({win::narrow(name.substr(0, name.size() - kExt.size())), s});
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return out;
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  // Opened for its attributes only, following links, shared so no writer is disturbed.
  HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return stamp(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

}  // namespace vocaro
