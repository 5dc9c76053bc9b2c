/*
 * Builds the platform key from the machine name uname reports, and finds the executable by reading
 * the link the kernel keeps at /proc/self/exe.
 */
#include "core/process_info.hpp"

#include <sys/utsname.h>

namespace vocaro::process_info {

std::string platform_name() {
  utsname u{};
  return std::string("linux-") + (::uname(&u) == 0 ? u.machine : "unknown");
}

Expected<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("couldn't read /proc/self/exe: " + ec.message());
  return path;
}

}  // namespace vocaro::process_info
