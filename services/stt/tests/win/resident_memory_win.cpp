/*
 * Reads how much memory the process holds resident on Windows, and tells whether it runs under
 * Wine.
 */
#include <windows.h>

#include <malloc.h>
#include <psapi.h>

#include "stt/tests/resident_memory.hpp"

namespace vocaro::services::testing {

// Unused heap memory is given back first, so freed blocks count less. Answers -1 when the query
// fails.
long resident_kb() {
  _heapmin();
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
}

// Wine's ntdll says so by exporting its version.
bool heap_keeps_freed_pages() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vocaro::services::testing
