/*
 * Checks how a text message from the speech service becomes the JSON payload of an event, without
 * any connection. transcript_event yields words and utterance ends, gap_event yields dropped
 * audio, and both return nothing for a message that is not theirs or cannot be used.
 * handle_transcript takes the raw message and emits the result under the matching event name. The
 * tables pair one message with one expected payload, compared as exact text, so the order of the
 * JSON keys matters as well.
 */
#include "speech/transcript.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/event_emitter.hpp"

namespace vocaro {
namespace {

// Both arguments are pasted in as raw JSON: the transcript brings its own quotes, and the flags
// are either empty or start with a comma, landing at the top level beside "channel". The second
// alternative, "other", is bait: it appears in no expected payload, because only the first
// alternative counts.
std::string results(const std::string& transcript_json, const std::string& flags) {
  return R"({"type":"Results","channel":{"alternatives":[{"transcript":)" + transcript_json +
         R"(,"confidence":0.9,"words":[]},{"transcript":"other"}]})" + flags + "}";
}

TEST(TranscriptEvent, MapsServiceMessagesToFragments) {
  struct Case {
    const char* name;
    std::string message;
    // nullopt means that the message must produce no event at all.
    std::optional<std::string> event;  // for the label "prospect"
  };
  // A flag counts only if it is a real JSON boolean; "true" as a string or 1 reads as false. Text
  // is passed on with its blanks, but a transcript made up of nothing else, Unicode blanks
  // included, is dropped. "UtteranceEnd" must match in case and then wins over any words, giving
  // empty text with both flags true. Other types are not looked at: words are enough. Broken JSON
  // or a wrong shape at any level gives no event.
  const std::vector<Case> cases = {
      {"interim words", results(R"("hello there")", R"(,"is_final":false,"speech_final":false)"),
       R"({"speaker":"prospect","text":"hello there","isFinal":false,"speechFinal":false})"},
      {"final words", results(R"("hello there")", R"(,"is_final":true,"speech_final":true)"),
       R"({"speaker":"prospect","text":"hello there","isFinal":true,"speechFinal":true})"},
      {"flags absent", results(R"("ok")", ""),
       R"({"speaker":"prospect","text":"ok","isFinal":false,"speechFinal":false})"},
      {"blanks kept, string flag is false", results(R"(" yes ")", R"(,"is_final":"true","speech_final":1)"),
       R"({"speaker":"prospect","text":" yes ","isFinal":false,"speechFinal":false})"},
      {"empty transcript", results(R"("")", R"(,"is_final":true,"speech_final":true)"), std::nullopt},
      {"blank transcript", results(R"("  \t\n")", R"(,"speech_final":true)"), std::nullopt},
      {"unicode blanks only", results(R"("\u00a0\u3000\u2028")", R"(,"is_final":true)"), std::nullopt},
      {"unicode word", results(R"("\u00a0¿qué?")", ""),
       "{\"speaker\":\"prospect\",\"text\":\"\u00a0¿qué?\",\"isFinal\":false,\"speechFinal\":false}"},
      {"utterance end", R"({"type":"UtteranceEnd","channel":[0,1],"last_word_end":2.1})",
       R"({"speaker":"prospect","text":"","isFinal":true,"speechFinal":true})"},
      {"utterance end wins over words", R"({"type":"UtteranceEnd","channel":{"alternatives":[{"transcript":"x"}]}})",
       R"({"speaker":"prospect","text":"","isFinal":true,"speechFinal":true})"},
      {"type in other case", R"({"type":"utteranceend"})", std::nullopt},
      {"any type with words", R"({"type":"Whatever","channel":{"alternatives":[{"transcript":"hi"}]}})",
       R"({"speaker":"prospect","text":"hi","isFinal":false,"speechFinal":false})"},
      {"metadata", R"({"type":"Metadata","request_id":"abc","channels":1})", std::nullopt},
      {"speech started", R"({"type":"SpeechStarted","channel":[0],"timestamp":1.5})", std::nullopt},
      {"not json", "hello", std::nullopt},
      {"truncated json", R"({"channel":{"alternatives":[{"transcript":"hi"})", std::nullopt},
      {"array root", R"([{"channel":{"alternatives":[{"transcript":"hi"}]}}])", std::nullopt},
      {"channel not an object", R"({"channel":[{"alternatives":[{"transcript":"hi"}]}]})", std::nullopt},
      {"no alternatives", R"({"channel":{"alternatives":[]}})", std::nullopt},
      {"first alternative not an object", R"({"channel":{"alternatives":["hi",{"transcript":"x"}]}})", std::nullopt},
      {"transcript not a string", R"({"channel":{"alternatives":[{"transcript":5}]}})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript_event("prospect", c.message), c.event) << c.name;
  }
}

TEST(TranscriptEvent, MapsTheServicesDroppedAudioWarningToAGap) {
  struct Case {
    const char* name;
    std::string message;
    std::optional<std::string> event;  // for the label "prospect"
  };
  // The duration is in seconds and is rounded to whole milliseconds: 2.5 gives 2500, and 0.0204 is
  // 20.4 ms and gives 20. It must be a positive JSON number, so "2", 0 and -1 yield nothing. 1e300
  // seconds would not fit in any integer type and is dropped rather than converted. Warnings of
  // another variant are ignored even when they carry a duration.
  const std::vector<Case> cases = {
      {"dropped audio",
       R"({"type":"Warning","variant":"behind_real_time","description":"x","start":0.02,"duration":2.5})",
       R"({"speaker":"prospect","droppedMs":2500})"},
      {"rounded to the millisecond", R"({"type":"Warning","variant":"behind_real_time","duration":0.0204})",
       R"({"speaker":"prospect","droppedMs":20})"},
      {"another warning", R"({"type":"Warning","variant":"deprecated_model","duration":1})", std::nullopt},
      {"no duration", R"({"type":"Warning","variant":"behind_real_time"})", std::nullopt},
      {"duration not a number", R"({"type":"Warning","variant":"behind_real_time","duration":"2"})", std::nullopt},
      {"nothing dropped", R"({"type":"Warning","variant":"behind_real_time","duration":0})", std::nullopt},
      {"negative", R"({"type":"Warning","variant":"behind_real_time","duration":-1})", std::nullopt},
      {"absurdly long", R"({"type":"Warning","variant":"behind_real_time","duration":1e300})", std::nullopt},
      {"results", results(R"("hi")", R"(,"is_final":true)"), std::nullopt},
      {"not json", "Warning", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gap_event("prospect", c.message), c.event) << c.name;
    // The two functions must not claim the same message: of these rows, only the one with a real
    // transcript may yield a transcript event. Wrapping the literal in std::string makes this
    // compare the text and not two pointers.
    EXPECT_EQ(transcript_event("prospect", c.message).has_value(), c.name == std::string("results")) << c.name;
  }
}

TEST(TranscriptEvent, UsesTheReceivingStreamsLabelAndEmitsOnce) {
  // Needs no lock, unlike the stream fixture's recorder: handle_transcript emits before it
  // returns, on the test's own thread.
  struct Recorder : EventEmitter {
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, std::string payload) noexcept override {
      events.emplace_back(std::string(event), std::move(payload));
    }
  } emitter;
  handle_transcript(emitter, "user", R"({"type":"UtteranceEnd"})");
  handle_transcript(emitter, "user", R"({"type":"Metadata"})");
  handle_transcript(emitter, "user", R"({"type":"Warning","variant":"behind_real_time","duration":1.5})");
  // Three messages give two events: Metadata emits nothing, so the gap sits at index 1. More than
  // two would mean that one message was emitted twice, for instance both as a transcript and as a
  // gap.
  ASSERT_EQ(emitter.events.size(), 2u);
  EXPECT_EQ(emitter.events[1].first, "vo:transcript-gap");
  // 1.5 s becomes 1500 ms, and the speaker is the label passed in, here "user" where the tables
  // above use "prospect".
  EXPECT_EQ(emitter.events[1].second, R"({"speaker":"user","droppedMs":1500})");
  EXPECT_EQ(emitter.events[0].first, "vo:transcript");
  EXPECT_EQ(emitter.events[0].second, R"({"speaker":"user","text":"","isFinal":true,"speechFinal":true})");
}

}  // namespace
}  // namespace vocaro
