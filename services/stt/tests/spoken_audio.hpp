#pragma once
// Audio for the speech service's tests and benchmark: 16 kHz mono signed 16-bit samples.

#include <cstddef>
#include <cstdio>
#include <string>

namespace vocaro::services::testing {

// A phrase spoken by espeak-ng; empty when espeak-ng or sox is missing.
inline std::string spoken(const std::string& phrase) {
  std::string cmd = "espeak-ng -v en-us -s 140 --stdout \"" + phrase +
                    "\" 2>/dev/null | sox -t wav - -t raw -r 16000 -e signed -b 16 -c 1 - 2>/dev/null";
  std::string pcm;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[8192];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) pcm.append(buf, n);
    pclose(p);
  }
  return pcm;
}

inline std::string silence(double seconds) { return std::string(static_cast<std::size_t>(seconds * 16000) * 2, '\0'); }

}  // namespace vocaro::services::testing
