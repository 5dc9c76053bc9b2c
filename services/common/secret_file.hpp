#pragma once
// The speech secret's file, for services started by hand (the app hands its services the secret): made
// with fresh random bytes by whichever service starts first, readable by this user only, and refused when
// anything else could have chosen or read it. The platform folder supplies it.

#include <cstddef>
#include <string>

#include "core/expected.hpp"

namespace vocaro::services {

// The secret, `shortest` to `longest` bytes; errors name the file and say what to do.
Expected<std::string> load_secret_file(std::size_t shortest, std::size_t longest);

}  // namespace vocaro::services
