#pragma once
// Speech recognition behind a small interface, so the transcription logic can be tested with a
// scripted recogniser and run with pocketsphinx. A recogniser is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace vocaro::services {

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual void start_utterance() = 0;
  // Decodes 16 kHz mono samples; answers whether the recogniser's voice detector is in speech now.
  virtual bool process(std::span<const std::int16_t> samples) = 0;
  // The best hypothesis of the utterance so far.
  virtual std::string partial() = 0;
  // Ends the utterance and answers its final hypothesis.
  virtual std::string end_utterance() = 0;
};

struct PocketsphinxModel {
  std::string hmm = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::string lm = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
  std::string dict = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  // A small model of the calls' own language, interpolated word by word with the general one at
  // `domain_weight`; empty: the general model alone.
  std::string domain_lm;
  float domain_weight = 0.3F;  // measured best on held-out speech (docs/benchmarks/speech-recognition.md)
};

// Hands out pocketsphinx decoders and takes them back for the next connection, since loading the
// model costs far more than a connection. Decoders are kept per end-of-speech silence. Any thread.
class RecognizerPool {
 public:
  explicit RecognizerPool(PocketsphinxModel model) : model_(std::move(model)) {}
  ~RecognizerPool();

  struct Lease;
  // A decoder that ends an utterance after `silence_ms` of silence. Slow on first use (model load).
  Expected<std::unique_ptr<Recognizer>> acquire(int silence_ms);

 private:
  friend class PooledRecognizer;
  void give_back(int silence_frames, void* decoder);

  PocketsphinxModel model_;
  std::mutex mutex_;
  std::vector<std::pair<int, void*>> idle_;
};

}  // namespace vocaro::services
