#pragma once
// Where the application keeps its per-user files. The platform folder supplies the implementation.

#include <filesystem>

#include "core/expected.hpp"

namespace vocaro {

// The per-user application data directory ({platform data folder}/ai.nimbrel.vocaro). Not created.
Expected<std::filesystem::path> app_data_dir();

}  // namespace vocaro
