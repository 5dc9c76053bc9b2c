/*
 * Gives a fixed platform key and asks Windows for the running executable's path.
 */
#include <windows.h>

#include "core/process_info.hpp"
#include "core/win/win_text.hpp"

namespace vocaro::process_info {

std::string platform_name() { return "windows-x86_64"; }

Expected<std::filesystem::path> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fail("couldn't read the executable's path: " + win::last_error_text());
    // The count leaves out the terminator when the path fits and equals the buffer size when it
    // was cut, so 260 of 260 means another try with 520.
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);  // truncated: a long path
  }
}

}  // namespace vocaro::process_info
