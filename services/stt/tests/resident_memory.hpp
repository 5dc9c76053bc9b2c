#pragma once
// This process's resident memory, as the kernel counts it, for tests that bound what decoders hold.

#include <malloc.h>

#include <fstream>
#include <string>

namespace vocaro::services::testing {

// AddressSanitizer keeps freed memory in quarantine, resident, to catch uses after free: there memory given
// back cannot be seen, only memory held.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFreedMemoryStaysResident = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kFreedMemoryStaysResident = true;
#else
inline constexpr bool kFreedMemoryStaysResident = false;
#endif
#else
inline constexpr bool kFreedMemoryStaysResident = false;
#endif

// VmRSS from /proc/self/status, in kB; -1 when unreadable. Memory freed earlier in the process (by other
// tests) is first handed back, so a baseline taken with this counts only what is in use.
inline long resident_kb() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    long value = 0;
    if (key == "VmRSS:" && status >> value) return value;
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

}  // namespace vocaro::services::testing
