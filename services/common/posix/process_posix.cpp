/*
 * Asks /proc and sysconf about the running program and the machine.
 */
#include <unistd.h>

#include "common/process.hpp"

namespace vocaro::services {

std::filesystem::path executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell. Both factors are widened first, so the product is
  // computed in 64 bits.
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

std::filesystem::path default_model_dir() { return "/usr/share/pocketsphinx/model/en-us"; }

}  // namespace vocaro::services
