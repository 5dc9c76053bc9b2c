// Decodes recorded speech through the speech service's transcriber as fast as it goes, for the recogniser
// benchmark (services/bench/recogniser.mjs): one JSON line per file with the final words, the audio's
// length, the decoding time and the decoding thread's processor time (steadier than the wall clock on a
// machine shared with other work).
// Usage: vocaro-stt-transcribe [--model-dir DIR] [--lm FILE] [--domain-lm FILE [--domain-weight W]]
//                              [--telephone-mllr FILE] [--source microphone|telephone] [--decoder -NAME VALUE]...
//                              FILE...
//   (--model-dir: a folder laid out as pocketsphinx-en-us's model/en-us, as the Windows build ships it)
//   (raw 16 kHz mono signed 16-bit little-endian)

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "stt/recognizer.hpp"
#include "stt/transcriber.hpp"

namespace {

using namespace vocaro::services;

// The words of the final results among `messages`, appended to `words`.
void take_finals(const std::vector<std::string>& messages, std::string& words) {
  for (const auto& m : messages) {
    auto msg = nlohmann::json::parse(m, nullptr, false);
    if (msg.is_discarded() || msg.value("type", "") != "Results" || !msg.value("is_final", false)) continue;
    std::string text = msg["channel"]["alternatives"][0].value("transcript", "");
    if (text.empty()) continue;
    if (!words.empty()) words += ' ';
    words += text;
  }
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  PocketsphinxModel model;
  AudioSource source = AudioSource::microphone;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--model-dir" && i + 1 < argc) {
      const std::string dir = argv[++i];
      model.hmm = dir + "/en-us";
      model.lm = dir + "/en-us.lm.bin";
      model.dict = dir + "/cmudict-en-us.dict";
    } else if (arg == "--lm" && i + 1 < argc) {
      model.lm = argv[++i];
    } else if (arg == "--domain-lm" && i + 1 < argc) {
      model.domain_lm = argv[++i];
    } else if (arg == "--domain-weight" && i + 1 < argc) {
      model.domain_weight = std::stof(argv[++i]);
    } else if (arg == "--telephone-mllr" && i + 1 < argc) {
      model.telephone_mllr = argv[++i];
    } else if (arg == "--source" && i + 1 < argc) {
      source = std::string(argv[++i]) == "telephone" ? AudioSource::telephone : AudioSource::microphone;
    } else if (arg == "--decoder" && i + 2 < argc) {
      model.decoder_args.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else {
      files.push_back(arg);
    }
  }
  RecognizerPool pool(model);
  // The model loads on first use: outside the timed part.
  if (auto warm = pool.acquire(source); !warm) {
    std::fprintf(stderr, "vocaro-stt-transcribe: %s\n", warm.error().c_str());
    return 1;
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vocaro-stt-transcribe: cannot read %s\n", file.c_str());
      return 1;
    }
    std::string pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pcm.append(16000 * 2, '\0');  // a second of silence closes the last utterance
    Transcriber transcriber(std::move(pool.acquire(source)).value(), ListenOptions{});
    std::string words;
    auto started = std::chrono::steady_clock::now();
    double cpu_started = thread_cpu_seconds();
    for (std::size_t at = 0; at < pcm.size(); at += 640)
      take_finals(transcriber.feed(std::string_view(pcm).substr(at, 640)), words);
    take_finals(transcriber.flush(false), words);
    double decode = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double cpu = thread_cpu_seconds() - cpu_started;
    nlohmann::ordered_json line = {{"file", file},
                                   {"transcript", words},
                                   {"audioSeconds", transcriber.audio_seconds()},
                                   {"decodeSeconds", decode},
                                   {"cpuSeconds", cpu}};
    std::cout << line.dump() << std::endl;
  }
  return 0;
}
