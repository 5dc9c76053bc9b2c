// The recogniser on speech Festival's HTS voice speaks here and now (Linux: the Windows build's decoding is
// held to this one by windows_recogniser.test.mjs instead, on audio spoken beforehand).
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "stt/recognizer.hpp"
#include "stt/tests/spoken_audio.hpp"
#include "stt/transcriber.hpp"

namespace vocaro::services {
namespace {

// The final words the pooled recogniser hears in `pcm`, fed in the 20 ms pieces a live stream sends.
std::string heard(RecognizerPool& pool, std::string pcm) {
  pcm += testing::silence(1.0);  // closes the utterance
  auto recognizer = pool.acquire();
  EXPECT_TRUE(recognizer) << recognizer.error();
  if (!recognizer) return {};
  Transcriber transcriber(std::move(recognizer).value(), ListenOptions{});
  std::string words;
  auto take = [&words](const std::vector<std::string>& messages) {
    for (const auto& m : messages) {
      Json msg = Json::parse(m);
      if (msg["type"] != "Results" || !msg["is_final"].get<bool>()) continue;
      std::string text = msg["channel"]["alternatives"][0]["transcript"];
      if (!text.empty()) words += (words.empty() ? "" : " ") + text;
    }
  };
  for (std::size_t at = 0; at < pcm.size(); at += 640) take(transcriber.feed(std::string_view(pcm).substr(at, 640)));
  take(transcriber.flush(false));
  return words;
}

// Lines of calls the cold-call model was never built from, which the general model alone mishears
// ("house and could you start", "send over equities afternoon", "we're in the middle"): the model the
// service mixes in by default must carry them.
TEST(ColdCallModel, HearsCallLinesItWasNotBuiltFrom) {
  PocketsphinxModel model;
  model.domain_lm = VOCARO_COLD_CALL_LM;
  RecognizerPool pool(model);
  struct Row {
    const char* said;
    const char* expected;
  };
  for (const Row& row : {
           Row{"How soon could you start if we said yes?", "how soon could you start if we said yes"},
           Row{"I will send over a quote this afternoon.", "i will send over a quote this afternoon"},
           Row{"We are in the middle of moving offices this week.", "we are in the middle of moving offices this week"},
       }) {
    std::string pcm = testing::spoken_naturally(row.said);
    ASSERT_FALSE(pcm.empty()) << "Festival's HTS voice is needed (festival, festvox-us-slt-hts)";
    EXPECT_EQ(heard(pool, pcm), row.expected) << row.said;
  }
}

}  // namespace
}  // namespace vocaro::services
