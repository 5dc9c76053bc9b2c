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

// `pcm` through a telephone channel as the recogniser benchmark builds it (scripts/demo/speech.mjs):
// 300–3,400 Hz at 8 kHz, μ-law, the GSM codec, back to 16 kHz, its dither repeatable (-R), so a test hears
// the same audio every run. Empty when sox is missing.
inline std::string through_telephone(const std::string& pcm) {
  char dir[] = "/tmp/vocaro-phone-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string in = std::string(dir) + "/in.raw", ulaw = std::string(dir) + "/line.ul",
                    gsm = std::string(dir) + "/line.gsm", out = std::string(dir) + "/out.raw";
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(pcm.data(), 1, pcm.size(), f);
    std::fclose(f);
  }
  const std::string raw16 = "-t raw -r 16000 -e signed -b 16 -c 1 ";
  const std::string cmd = "sox -R " + raw16 + in + " -t ul -r 8000 -c 1 " + ulaw + " sinc 300-3400 2>/dev/null && " +
                          "sox -R -t ul -r 8000 -c 1 " + ulaw + " -t gsm " + gsm + " 2>/dev/null && " +
                          "sox -R -t gsm -r 8000 -c 1 " + gsm + " " + raw16 + out + " 2>/dev/null";
  std::string result;
  if (std::system(cmd.c_str()) == 0) {
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
      char buf[8192];
      for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) result.append(buf, n);
      std::fclose(f);
    }
  }
  for (const auto& file : {in, ulaw, gsm, out}) std::remove(file.c_str());
  rmdir(dir);
  return result;
}

}  // namespace vocaro::services::testing
