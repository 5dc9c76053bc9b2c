/*
 * Cuts incoming bytes into frames of samples, runs each through the recogniser, and turns its
 * speech or silence answers into JSON messages. All timing rests on one count of samples, which
 * moves on as audio is fed or skipped. A frame can open an utterance, cut a long one, send an
 * interim text, or close the utterance after enough silence; the utterance end is then timed from
 * where that silence began. Each time the recogniser's utterance is ended a new one is started at
 * once, so it is ready for the next frame.
 */
#include "stt/transcriber.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/json.hpp"

namespace vocaro::services {
namespace {

constexpr std::uint64_t kRate = 16000;
constexpr std::size_t kFrame = 160;  // 10 ms, the recogniser's own frame

double seconds(std::uint64_t samples) { return static_cast<double>(samples) / kRate; }

// Text of spaces alone becomes empty, which the callers take as nothing heard and send no message
// for.
std::string trim_words(const std::string& text) {
  auto b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

}  // namespace

// The first utterance is opened here, as step passes frames on without opening one.
Transcriber::Transcriber(std::unique_ptr<Recognizer> recognizer, ListenOptions options)
    : recognizer_(std::move(recognizer)), options_(std::move(options)) {
  recognizer_->start_utterance();
}

std::string Transcriber::results(const std::string& transcript, double start, double end, bool is_final,
                                 bool speech_final, bool from_finalize) const {
  OrderedJson msg;
  msg["type"] = "Results";
  msg["channel_index"] = {0, 1};
  // Held at zero so that an end before the start cannot give a negative duration.
  msg["duration"] = std::max(0.0, end - start);
  msg["start"] = start;
  msg["is_final"] = is_final;
  msg["speech_final"] = speech_final;
  msg["channel"] = {{"alternatives",
                     {{{"transcript", transcript},
                       {"confidence", transcript.empty() ? 0.0 : 0.9},
                       {"words", OrderedJson::array()}}}}};
  msg["metadata"] = {{"request_id", options_.request_id},
                     {"model_info", {{"name", "pocketsphinx-en-us"}, {"version", "0.8"}, {"arch", "pocketsphinx"}}}};
  msg["from_finalize"] = from_finalize;
  return msg.dump();
}

// The sample count moves on before any decision, so times taken from it mark the end of this
// frame.
void Transcriber::step(std::span<const std::int16_t> frame, std::vector<std::string>& out) {
  bool speech = recognizer_->process(frame);
  samples_ += frame.size();
  // Milliseconds to samples: 300 ms is 4,800.
  const auto ms = [](int v) { return static_cast<std::uint64_t>(v) * kRate / 1000; };
  // Speech that returns before the endpointing time is up cancels the silence, and the utterance
  // goes on.
  if (speech) quiet_from_ = 0;

  if (speech && !in_speech_) {
    in_speech_ = true;
    // Speech first reported at 0.6 s is stamped 0.5 s. The check keeps the unsigned subtraction
    // from wrapping in the first 100 ms.
    speech_start_ = samples_ > ms(100) ? samples_ - ms(100) : 0;  // the detector needs ~100 ms to trigger
    last_interim_ = samples_;
    last_partial_.clear();
    words_since_utterance_end_ = false;  // speech resumed: no utterance end for the earlier words yet
    if (options_.vad_events) {
      OrderedJson msg{{"type", "SpeechStarted"}, {"channel", {0}}, {"timestamp", seconds(speech_start_)}};
      out.push_back(msg.dump());
    }
  } else if (speech && samples_ - speech_start_ >= ms(options_.max_segment_ms)) {
    // The utterance stays open for the caller: in_speech_ is left set, and the next piece starts
    // where this one ends. With the default 8,000 ms, speech from 0.5 s is cut at 8.5 s.
    std::string text = trim_words(recognizer_->end_utterance());
    recognizer_->start_utterance();
    if (!text.empty()) out.push_back(results(text, seconds(speech_start_), seconds(samples_), true, false, false));
    speech_start_ = samples_;
    last_interim_ = samples_;
    last_partial_.clear();
  } else if (speech && options_.interim_results && samples_ - last_interim_ >= ms(options_.interim_every_ms)) {
    // The timer restarts even when the text is empty or unchanged, so the recogniser is asked for
    // a partial at most once per interval.
    last_interim_ = samples_;
    std::string partial = trim_words(recognizer_->partial());
    if (!partial.empty() && partial != last_partial_) {
      last_partial_ = partial;
      out.push_back(results(partial, seconds(speech_start_), seconds(samples_), false, false, false));
    }
  } else if (!speech && in_speech_ && quiet_from_ == 0) {
    // The detector reports silence after its own hangover: the silence began that much earlier.
    const std::uint64_t hangover = ms(options_.detector_hangover_ms);
    // At least 1, because 0 means no silence is being timed. Silence first reported at 2.8 s with
    // a 300 ms hangover began at 2.5 s.
    quiet_from_ = std::max<std::uint64_t>(samples_ > hangover ? samples_ - hangover : 0, 1);
  }
  // Not part of the chain above, so the frame that first reports silence can also end the
  // utterance. With a 300 ms hangover, endpointing of 300 ms ends it at once and 500 ms waits 200
  // ms more.
  if (!speech && in_speech_ && samples_ - quiet_from_ >= ms(options_.endpointing_ms)) {
    // `endpointing` of silence: the utterance is over.
    in_speech_ = false;
    std::string text = trim_words(recognizer_->end_utterance());
    recognizer_->start_utterance();
    // Kept before the reset, as the final result and the utterance end both use it.
    const std::uint64_t end = quiet_from_;
    quiet_from_ = 0;
    if (!text.empty()) {
      out.push_back(results(text, seconds(speech_start_), seconds(end), true, true, false));
      words_since_utterance_end_ = true;
      last_word_end_ = end;
    }
  }
  // Counted from the end of the words, not from when the final was sent: words ending at 2.5 s
  // with 1,000 ms asked give the message at 3.5 s. Clearing the flag keeps it to one per pause.
  if (!in_speech_ && words_since_utterance_end_ && options_.utterance_end_ms > 0 &&
      samples_ >= last_word_end_ + ms(options_.utterance_end_ms)) {
    words_since_utterance_end_ = false;
    OrderedJson msg{{"type", "UtteranceEnd"}, {"channel", {0, 1}}, {"last_word_end", seconds(last_word_end_)}};
    out.push_back(msg.dump());
  }
}

std::vector<std::string> Transcriber::feed(std::string_view bytes) {
  std::vector<std::string> out;
  // Declared outside the block because bytes may point into it until the samples are copied.
  std::string joined;
  if (!odd_byte_.empty()) {
    joined = odd_byte_ + std::string(bytes);
    bytes = joined;
    odd_byte_.clear();
  }
  // A first piece of 333 bytes gives 166 samples and leaves one byte; a second piece of 333 then
  // makes 334 bytes, or 167 samples.
  if (bytes.size() % 2 == 1) {
    odd_byte_ = std::string(1, bytes.back());
    bytes.remove_suffix(1);
  }
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); i += kFrame) {
    // The last frame of a call may be shorter than 10 ms; it is processed now, not held for the
    // next call.
    std::size_t n = std::min(kFrame, samples.size() - i);
    step(std::span<const std::int16_t>(samples.data() + i, n), out);
  }
  return out;
}

std::vector<std::string> Transcriber::flush(bool from_finalize) {
  std::vector<std::string> out;
  std::string text = trim_words(recognizer_->end_utterance());
  recognizer_->start_utterance();
  if (!text.empty()) {
    out.push_back(results(text, seconds(speech_start_), seconds(samples_), true, true, from_finalize));
    // The words are taken to end at the current sample, so an utterance end can still follow if
    // more audio is fed.
    last_word_end_ = samples_;
    words_since_utterance_end_ = true;
  }
  in_speech_ = false;
  quiet_from_ = 0;
  return out;
}

std::vector<std::string> Transcriber::skip(std::size_t bytes) {
  // Flushed before the clock moves, so the final ends where the heard audio ended and not after
  // the gap.
  auto out = flush(false);
  // The waiting byte's other half was in the dropped audio; joined to later bytes it would shift
  // every sample after it.
  odd_byte_.clear();
  samples_ += bytes / 2;
  return out;
}

std::string Transcriber::metadata() const {
  OrderedJson msg;
  msg["type"] = "Metadata";
  msg["transaction_key"] = "deprecated";
  msg["request_id"] = options_.request_id;
  msg["sha256"] = "";
  msg["created"] = "";
  msg["duration"] = audio_seconds();
  msg["channels"] = 1;
  msg["models"] = OrderedJson::array({"pocketsphinx-en-us"});
  return msg.dump();
}

std::string Transcriber::dropped_warning(double start, double duration) {
  char description[128];
  std::snprintf(description, sizeof description,
                "decoding is behind real time: %.2f s of audio from %.2f s was dropped unheard", duration, start);
  OrderedJson msg;
  msg["type"] = "Warning";
  msg["variant"] = "behind_real_time";
  msg["description"] = description;
  // Rounded to whole milliseconds, so 1.23456 is sent as 1.235, while the description shows two
  // decimals.
  msg["start"] = std::round(start * 1000.0) / 1000.0;
  msg["duration"] = std::round(duration * 1000.0) / 1000.0;
  return msg.dump();
}

}  // namespace vocaro::services
