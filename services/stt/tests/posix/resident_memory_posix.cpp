/*
 * Trims glibc's heap, then scans the kernel's status text key by key for the resident figure.
 */
#include <malloc.h>

#include <fstream>
#include <string>

#include "stt/tests/resident_memory.hpp"

namespace vocaro::services::testing {

long resident_kb() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    long value = 0;
    if (key == "VmRSS:" && status >> value) return value;
    // Skips the other fields' values, so the next word read is a key.
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

bool heap_keeps_freed_pages() { return false; }

}  // namespace vocaro::services::testing
