/*
 * Checks the transcriber's messages against a recogniser that follows a script, so no speech model
 * or real voice is needed. Each test gives the stretches of audio time that count as speech, feeds
 * silent samples to move the clock, and compares the JSON that comes back. The script looks only
 * at how many samples arrive, so the audio's content does not matter. Most comparisons go through
 * short labels that summarise makes from the messages, and timestamps are checked with a tolerance
 * because the transcriber works in frames.
 */
#include "stt/transcriber.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "stt/tests/silence.hpp"

namespace vocaro::services {
namespace {

using testing::silence;

// Speech in the given stretches of audio time (seconds). Like the real detector it reports speech
// 0.1 s after it starts and keeps reporting it until `hangover` of silence has passed. Its hypothesis
// grows with the speech heard.
class ScriptedRecognizer : public Recognizer {
 public:
  // The words must not be empty, as end_utterance falls back on the first one.
  ScriptedRecognizer(std::vector<std::pair<double, double>> speech, std::vector<std::string> words, double hangover)
      : speech_(std::move(speech)), words_(std::move(words)), hangover_(hangover) {}
  // Only the speech heard is reset. The clock t_ runs on, because the stretches are given in time
  // since the first sample.
  void start_utterance() override { heard_ = 0; }
  bool process(std::span<const std::int16_t> samples) override {
    // The clock moves before the stretches are checked, so a frame is judged by the time at its
    // end.
    t_ += static_cast<double>(samples.size()) / 16000.0;
    for (auto [from, to] : speech_) {
      // Speech counts from its true start, though it is reported 0.1 s later. For a stretch of 0.5
      // to 2.5 s with a 0.3 s hangover, hearing runs from 0.5 to 2.5 and the answer is true from
      // 0.6 until just before 2.8.
      if (t_ >= from && t_ <= to) heard_ += static_cast<double>(samples.size()) / 16000.0;
      if (t_ >= from + 0.1 && t_ < to + hangover_) return true;
    }
    return false;
  }
  // The division is cut down to whole words and capped by the list: 1.3 s of speech gives 3 words,
  // and 8 s gives all five. Reading a partial leaves the count as it is, so it can be asked for
  // repeatedly.
  std::string partial() override {
    std::string out;
    // One word per 0.4 s of speech heard.
    for (std::size_t i = 0; i < words_.size() && i < static_cast<std::size_t>(heard_ / 0.4); ++i)
      out += (i ? " " : "") + words_[i];
    return out;
  }
  // Speech too short for a word still gives the first one, while no speech gives an empty text.
  // The count is cleared here, so a second call without new speech answers nothing.
  std::string end_utterance() override {
    std::string out = heard_ > 0 ? partial() : "";
    if (heard_ > 0 && out.empty()) out = words_.front();
    heard_ = 0;
    return out;
  }

 private:
  std::vector<std::pair<double, double>> speech_;
  std::vector<std::string> words_;
  double hangover_;
  double t_ = 0;
  double heard_ = 0;
};

struct Summary {
  // Also "segment:<text>" for a final result without speech_final, and "speech-started".
  std::vector<std::string> kinds;  // "interim:<text>", "final:<text>", "utterance-end"
  std::vector<Json> messages;
};

// The labels and the parsed messages keep the same order and length, so an index into one also
// fits the other.
Summary summarise(const std::vector<std::string>& out) {
  Summary s;
  for (const auto& text : out) {
    Json m = Json::parse(text);
    s.messages.push_back(m);
    if (m["type"] == "UtteranceEnd") {
      s.kinds.push_back("utterance-end");
    } else if (m["type"] == "SpeechStarted") {
      s.kinds.push_back("speech-started");
    } else {
      std::string t = m["channel"]["alternatives"][0]["transcript"];
      bool is_final = m["is_final"], speech_final = m["speech_final"];
      // speech_final is tested first because a message that ends an utterance also has is_final
      // set; the check below holds every result to that.
      s.kinds.push_back(std::string(speech_final ? "final:" : is_final ? "segment:" : "interim:") + t);
      EXPECT_TRUE(is_final || !speech_final);
    }
  }
  return s;
}

// Overrides the caller's endpointing and hangover. The 300 ms hangover must match the 0.3 s given
// to the script, or the computed end of speech shifts. With endpointing equal to it, the final
// comes on the first frame reported as silence.
Transcriber make(std::vector<std::pair<double, double>> speech, ListenOptions options) {
  options.endpointing_ms = 300;
  options.detector_hangover_ms = 300;  // the scripted detector's own
  return Transcriber(std::make_unique<ScriptedRecognizer>(
                         std::move(speech), std::vector<std::string>{"hello", "there", "how", "are", "you"}, 0.3),
                     options);
}

TEST(Transcriber, InterimWhileSpeakingFinalAtThePauseThenUtteranceEnd) {
  ListenOptions options;
  options.interim_results = true;
  options.utterance_end_ms = 1000;
  // Speech is noticed at about 0.6 s, the final comes at about 2.8 s stamped as ending at 2.5, and
  // the utterance end follows at about 3.5 s, well inside the 5 s fed.
  auto t = make({{0.5, 2.5}}, options);
  std::vector<std::string> out;
  // 20 ms pieces, as the app sends them.
  std::string audio = silence(5.0);
  for (std::size_t i = 0; i < audio.size(); i += 640) {
    for (auto& m : t.feed(std::string_view(audio).substr(i, 640))) out.push_back(m);
  }
  Summary s = summarise(out);
  // Stops the test here if there are too few messages, as the lines below index back from the end.
  ASSERT_GE(s.kinds.size(), 4u);
  EXPECT_EQ(s.kinds[s.kinds.size() - 2], "final:hello there how are you");
  EXPECT_EQ(s.kinds.back(), "utterance-end");
  for (std::size_t i = 0; i + 2 < s.kinds.size(); ++i) EXPECT_TRUE(s.kinds[i].starts_with("interim:")) << s.kinds[i];
  // Interim hypotheses only go out when they changed.
  EXPECT_EQ(std::adjacent_find(s.kinds.begin(), s.kinds.end()), s.kinds.end());
  // The last message is the utterance end, so the final result is the one before it.
  const Json& final_msg = s.messages[s.messages.size() - 2];
  EXPECT_EQ(final_msg["type"], "Results");
  EXPECT_NEAR(final_msg["start"].get<double>(), 0.5, 0.05);
  EXPECT_NEAR(final_msg["start"].get<double>() + final_msg["duration"].get<double>(), 2.5, 0.05);
  EXPECT_NEAR(s.messages.back()["last_word_end"].get<double>(), 2.5, 0.05);
}

TEST(Transcriber, OptionsDecideWhatIsSent) {
  struct Case {
    std::string name;
    bool interim;
    int utterance_end_ms;
    std::vector<std::pair<double, double>> speech;
    std::vector<std::string> expected;
  };
  // About 1 s of speech gives two words and 0.5 s gives one. In the resumed case the end due at
  // 2.5 s is cancelled when speech is noticed at about 2.1 s, and comes at 3.5 s instead. The
  // monologue is cut at about 8.5 s and closes at about 12.8 s.
  const std::vector<Case> cases{
      {"interim off", false, 1000, {{0.5, 1.5}}, {"final:hello there", "utterance-end"}},
      {"no utterance end asked", false, 0, {{0.5, 1.5}}, {"final:hello there"}},
      // A second utterance within the utterance-end window postpones the end until after it.
      {"speech resumes", false, 1000, {{0.5, 1.5}, {2.0, 2.5}}, {"final:hello there", "final:hello", "utterance-end"}},
      {"silence only", true, 1000, {}, {}},
      // A monologue is finalised every 8 s without a pause, then closed at the pause.
      {"long speech",
       false,
       1000,
       {{0.5, 12.5}},
       {"segment:hello there how are you", "final:hello there how are you", "utterance-end"}},
  };
  for (const auto& c : cases) {
    ListenOptions options;
    options.interim_results = c.interim;
    options.utterance_end_ms = c.utterance_end_ms;
    auto t = make(c.speech, options);
    // One call carries all 15 s, enough for the latest message, the monologue's utterance end at
    // about 13.5 s.
    EXPECT_EQ(summarise(t.feed(silence(15.0))).kinds, c.expected) << c.name;
  }
}

TEST(Transcriber, OddSizedPiecesGiveTheSameResultsAsWholeAudio) {
  ListenOptions options;
  options.interim_results = true;
  options.utterance_end_ms = 1000;
  auto whole = make({{0.3, 1.8}}, options);
  auto pieces = make({{0.3, 1.8}}, options);
  std::string audio = silence(4.0);
  std::vector<std::string> a = whole.feed(audio), b;
  // 333 is odd, so samples are split between calls and the leftover byte must be joined to the
  // next piece. The frames are then cut at other places than in the whole audio, so labels are
  // compared and not exact times.
  for (std::size_t i = 0; i < audio.size(); i += 333) {
    for (auto& m : pieces.feed(std::string_view(audio).substr(i, 333))) b.push_back(m);
  }
  EXPECT_EQ(summarise(a).kinds, summarise(b).kinds);
}

TEST(Transcriber, FlushMidSpeechSendsTheWordsAsAFinal) {
  ListenOptions options;
  auto t = make({{0.2, 5.0}}, options);
  // Interim results are off and the speech has not paused, so nothing is due before the flush.
  EXPECT_TRUE(t.feed(silence(1.5)).empty());
  auto out = t.flush(true);
  ASSERT_EQ(out.size(), 1u);
  Json m = Json::parse(out[0]);
  // Speech from 0.2 to 1.5 s is 1.3 s, which makes three words at 0.4 s each.
  EXPECT_EQ(m["channel"]["alternatives"][0]["transcript"], "hello there how");
  EXPECT_EQ(m["is_final"], true);
  EXPECT_EQ(m["from_finalize"], true);
  EXPECT_EQ(Json::parse(t.metadata())["type"], "Metadata");
  EXPECT_NEAR(Json::parse(t.metadata())["duration"].get<double>(), 1.5, 0.01);
}

TEST(Transcriber, VadEventsAnnounceEachUtteranceAsItStarts) {
  ListenOptions options;
  options.vad_events = true;
  options.utterance_end_ms = 1000;
  // The first utterance end falls at about 2.5 s, before the second stretch is noticed at about
  // 3.1 s, so each utterance gets its own full set of messages.
  auto t = make({{0.5, 1.5}, {3.0, 3.5}}, options);
  Summary s = summarise(t.feed(silence(6.0)));
  EXPECT_EQ(s.kinds, (std::vector<std::string>{"speech-started", "final:hello there", "utterance-end", "speech-started",
                                               "final:hello", "utterance-end"}));
  // Stamped where the speech began, in the shape the hosted service sends.
  EXPECT_NEAR(s.messages[0]["timestamp"].get<double>(), 0.5, 0.05);
  EXPECT_EQ(s.messages[0]["channel"], Json::array({0}));
  // Message 3 is the second speech-started, after the first one, its final and its utterance end.
  EXPECT_NEAR(s.messages[3]["timestamp"].get<double>(), 3.0, 0.05);
}

TEST(Transcriber, DroppedAudioEndsTheUtteranceAndKeepsTheClock) {
  ListenOptions options;
  auto t = make({{0.2, 9.0}}, options);
  EXPECT_TRUE(t.feed(silence(1.5)).empty());
  // Two seconds dropped unheard: the words so far come out, and time moves on past the gap.
  Summary gap = summarise(t.skip(silence(2.0).size()));
  EXPECT_EQ(gap.kinds, (std::vector<std::string>{"final:hello there how"}));
  // The script's own clock does not see the gap and stands at 1.5 s, still inside its stretch, so
  // speech is reported at once and a new utterance opens.
  t.feed(silence(1.0));
  auto out = t.flush(false);
  ASSERT_EQ(out.size(), 1u);
  // 1.5 s fed, 2 s skipped and 1 s fed make 4.5 s.
  EXPECT_NEAR(Json::parse(out[0])["start"].get<double>() + Json::parse(out[0])["duration"].get<double>(), 4.5, 0.05);
  EXPECT_NEAR(Json::parse(t.metadata())["duration"].get<double>(), 4.5, 0.01);
}

}  // namespace
}  // namespace vocaro::services
