#pragma once
// What a service asks of the system about itself and the machine. The platform folder supplies it.

#include <cstdint>
#include <filesystem>

namespace vocaro::services {

// The folder holding this program's executable; empty when the system does not say.
std::filesystem::path executable_dir();

// The machine's physical memory in bytes; 0 when the system does not say.
std::uint64_t physical_memory_bytes();

// The English speech model's folder when none is given: Debian's pocketsphinx-en-us on Linux; on Windows
// model/en-us beside the executable, where the installer puts it.
std::filesystem::path default_model_dir();

}  // namespace vocaro::services
