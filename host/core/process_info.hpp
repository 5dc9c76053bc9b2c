#pragma once
// What the running process is: its executable and the platform it runs on. Read by the updater (which
// file to replace, which manifest entry to take) and by the restart (which program to start again).

#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace vocaro::process_info {

// Any thread. The update manifest's platform key, e.g. "linux-x86_64".
std::string platform_name();

// Any thread. The absolute path of the running executable.
Expected<std::filesystem::path> executable_path();

}  // namespace vocaro::process_info
