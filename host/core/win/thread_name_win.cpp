#include <windows.h>

#include "core/thread_name.hpp"
#include "core/win/win_text.hpp"

namespace vocaro {

// SetThreadDescription came with Windows 10 1607 and is missing from older import libraries: looked up
// at run time, and naming is skipped where the system lacks it.
void set_current_thread_name(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), win::widen(name).c_str());
}

}  // namespace vocaro
