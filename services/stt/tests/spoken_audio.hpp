#pragma once
// Audio for the speech service's tests and benchmark: 16 kHz mono signed 16-bit samples.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "stt/tests/silence.hpp"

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

// A phrase spoken by Festival's natural HTS voice (a recogniser hears it as it hears people); empty when
// Festival or the voice is missing.
inline std::string spoken_naturally(const std::string& phrase) {
  char dir[] = "/tmp/vocaro-voice-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  std::string text = std::string(dir) + "/line.txt", raw = std::string(dir) + "/line.raw";
  if (FILE* f = std::fopen(text.c_str(), "w")) {
    std::fputs(phrase.c_str(), f);
    std::fclose(f);
  }
  std::string cmd =
      "text2wave -eval '(voice_cmu_us_slt_arctic_hts)' -F 16000 -otype raw " + text + " -o " + raw + " 2>/dev/null";
  std::string pcm;
  if (std::system(cmd.c_str()) == 0) {
    if (FILE* f = std::fopen(raw.c_str(), "rb")) {
      char buf[8192];
      for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) pcm.append(buf, n);
      std::fclose(f);
    }
  }
  std::remove(raw.c_str());
  std::remove(text.c_str());
  rmdir(dir);
  return pcm;
}

}  // namespace vocaro::services::testing
