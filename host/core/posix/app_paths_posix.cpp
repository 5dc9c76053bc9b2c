/*
 * Picks the user's data folder from the environment, XDG_DATA_HOME before HOME, treating an empty
 * variable like an unset one; it only builds the path and creates nothing.
 */
#include <cstdlib>

#include "core/app_paths.hpp"
#include "core/identity.hpp"

namespace vocaro {

Expected<std::filesystem::path> app_data_dir() {
  namespace fs = std::filesystem;
  // The base directory spec ignores a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / identity::kIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".local" / "share" / identity::kIdentifier;
  }
  return fail("neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace vocaro
