#pragma once
// Speech recognition behind a small interface, so the transcription logic can be tested with a
// scripted recogniser and run with pocketsphinx. A recogniser is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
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

// Where a stream's audio comes from: a microphone, or the far end of a telephone line (band-limited,
// μ-law or a mobile codec), which the decoder hears through a model adapted to it.
enum class AudioSource { microphone, telephone };

struct PocketsphinxModel {
  std::string hmm = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::string lm = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
  std::string dict = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  // A small model of the calls' own language, interpolated word by word with the general one at
  // `domain_weight`; empty: the general model alone.
  std::string domain_lm;
  float domain_weight = 0.3F;  // measured best on held-out speech (docs/benchmarks/speech-recognition.md)
  // An MLLR transform of the acoustic model's means for telephone audio (services/stt/am/); empty: telephone
  // audio is decoded as microphone audio is.
  std::string telephone_mllr;
  // Decoder settings given after the model's own, as pocketsphinx's command-line names and values
  // ("-beam", "1e-40"); later ones win. Lower limits on the paths kept alive than the library's: measured
  // on held-out speech (docs/benchmarks/speech-recognition.md), they cost no words and a tenth of the time.
  std::vector<std::pair<std::string, std::string>> decoder_args = {{"-maxhmmpf", "8000"}, {"-maxwpf", "10"}};
  // Settings of the decoders for telephone audio, after those, when there is a telephone transform. The
  // noise removal hurts the band-limited audio (and helps a microphone's); the transform was estimated on
  // features made without it (services/stt/am/adapt-phone.mjs), so the two change together.
  std::vector<std::pair<std::string, std::string>> telephone_decoder_args = {{"-remove_noise", "no"}};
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

  // An idle decoder for `source`, or a new one when none is idle (slow: a model load); an idle one for the
  // other source is freed to make way for it.
  Expected<std::unique_ptr<Recognizer>> acquire(AudioSource source = AudioSource::microphone);
  // Frees the decoders idle for at least `idle_for`, the longest idle first, but never the last one alive;
  // answers how many.
  std::size_t free_idle(std::chrono::steady_clock::duration idle_for);
  // Decoders alive: leased and idle.
  std::size_t live() const;

 private:
  friend class PooledRecognizer;
  void give_back(void* decoder, AudioSource source);

  struct Idle {
    void* decoder;
    AudioSource source;
    std::chrono::steady_clock::time_point since;
  };
  PocketsphinxModel model_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;
  std::size_t live_ = 0;
};

}  // namespace vocaro::services
