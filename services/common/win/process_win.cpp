/*
 * Finds the executable's folder, the machine's physical memory and the default model folder, with
 * an empty path, zero or a relative path when Windows gives no answer.
 */
#include <windows.h>

#include <string>

#include "common/process.hpp"

namespace vocaro::services {

std::filesystem::path executable_dir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A cut path gives n equal to the buffer's size, so 260 characters grow to 520.
    if (n < path.size()) return std::filesystem::path(path.substr(0, n)).parent_path();
    path.resize(path.size() * 2);  // a longer path than the buffer: it was cut
  }
}

std::uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::filesystem::path default_model_dir() {
  auto dir = executable_dir();
  return dir.empty() ? std::filesystem::path("model/en-us") : dir / "model" / "en-us";
}

}  // namespace vocaro::services
