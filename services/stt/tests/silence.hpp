#pragma once
// Silent audio for the speech service's tests and benchmark: 16 kHz mono signed 16-bit samples.

#include <cstddef>
#include <string>

namespace vocaro::services::testing {

inline std::string silence(double seconds) { return std::string(static_cast<std::size_t>(seconds * 16000) * 2, '\0'); }

}  // namespace vocaro::services::testing
