#pragma once
// This process's resident memory, as the kernel counts it, for tests that bound what decoders hold.

#include <malloc.h>

#include <fstream>
#include <string>

namespace vocaro::services::testing {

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
