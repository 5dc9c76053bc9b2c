#pragma once
// Turns a stream of audio into the speech service's result messages: interim hypotheses while someone
// speaks, a final result at each pause, and an utterance end after a longer silence. Time is audio time
// (samples received), so results do not depend on how fast audio arrives. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stt/recognizer.hpp"

namespace vocaro::services {

struct ListenOptions {
  bool interim_results = false;
  bool vad_events = false;   // a SpeechStarted message when speech begins
  int utterance_end_ms = 0;  // 0: no utterance-end messages
  int endpointing_ms = 300;  // silence that ends an utterance
  // Silence the recogniser's voice detector has already waited when it first reports none; the
  // transcriber waits the rest of `endpointing_ms`.
  int detector_hangover_ms = kDetectorHangoverMs;
  int interim_every_ms = 300;  // audio between interim hypotheses
  // Speech longer than this without a pause is finalised in pieces (is_final without speech_final),
  // so a long monologue does not stay interim.
  int max_segment_ms = 8000;
  std::string request_id;
  // The prospect's side is telephone audio: a stream tagged "prospect" (the app tags each side's stream).
  AudioSource source = AudioSource::microphone;
};

class Transcriber {
 public:
  Transcriber(std::unique_ptr<Recognizer> recognizer, ListenOptions options);

  // Feeds raw little-endian 16-bit samples (any length; an odd byte waits for the next call) and
  // answers the messages they produced, as JSON text.
  std::vector<std::string> feed(std::string_view bytes);
  // Ends the current utterance now (CloseStream, Finalize): its words come out as a final result.
  std::vector<std::string> flush(bool from_finalize);
  // Audio that was dropped unheard: the utterance under way ends here (its words come out as a final) and
  // the clock moves on by the dropped audio, so later timestamps stay true to the stream.
  std::vector<std::string> skip(std::size_t bytes);
  // The closing metadata message.
  std::string metadata() const;
  // Tells the client that `duration` seconds of audio from `start` (stream time) were dropped unheard
  // because decoding fell behind real time, so it can say so instead of losing words silently.
  static std::string dropped_warning(double start, double duration);

  double audio_seconds() const { return static_cast<double>(samples_) / 16000.0; }

 private:
  std::string results(const std::string& transcript, double start, double end, bool is_final, bool speech_final,
                      bool from_finalize) const;
  void step(std::span<const std::int16_t> frame, std::vector<std::string>& out);

  std::unique_ptr<Recognizer> recognizer_;
  ListenOptions options_;
  std::string odd_byte_;
  std::uint64_t samples_ = 0;
  bool in_speech_ = false;
  std::uint64_t quiet_from_ = 0;  // while in speech: where the silence now heard began; 0 when none
  std::uint64_t speech_start_ = 0;
  std::uint64_t last_interim_ = 0;
  std::string last_partial_;
  bool words_since_utterance_end_ = false;
  std::uint64_t last_word_end_ = 0;
};

}  // namespace vocaro::services
