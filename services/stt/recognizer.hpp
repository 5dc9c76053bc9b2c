#pragma once
// Speech recognition behind a small interface, so the transcription logic can be tested with a
// scripted recogniser and run with pocketsphinx. A recogniser is used by one thread at a time.

#include <chrono>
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

// The silence after speech that the decoder's own voice detector waits before it reports silence. The
// end of an utterance (each connection's `endpointing`) is timed by the transcriber on top of it, so one
// decoder serves every connection whatever it asked for.
inline constexpr int kDetectorHangoverMs = 100;

// Hands out pocketsphinx decoders and takes them back for the next connection, since loading the
// model costs far more than a connection. A decoder holds about 170 MB: the caller bounds how many are
// leased at once, and idle ones beyond the last are freed after a while; one always stays, so the first
// call after a quiet spell does not wait for a model load. Any thread.
class RecognizerPool {
 public:
  explicit RecognizerPool(PocketsphinxModel model) : model_(std::move(model)) {}
  ~RecognizerPool();

  // An idle decoder, or a new one when none is idle (slow: a model load).
  Expected<std::unique_ptr<Recognizer>> acquire();
  // Frees the decoders idle for at least `idle_for`, the longest idle first, but never the last one alive;
  // answers how many.
  std::size_t free_idle(std::chrono::steady_clock::duration idle_for);
  // Decoders alive: leased and idle.
  std::size_t live() const;

 private:
  friend class PooledRecognizer;
  void give_back(void* decoder);

  struct Idle {
    void* decoder;
    std::chrono::steady_clock::time_point since;
  };
  PocketsphinxModel model_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;
  std::size_t live_ = 0;
};

}  // namespace vocaro::services
