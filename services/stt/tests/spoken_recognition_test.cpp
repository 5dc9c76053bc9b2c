// The recogniser on speech Festival's HTS voice speaks here and now (Linux: the Windows build's decoding is
// held to this one by windows_recogniser.test.mjs instead, on audio spoken beforehand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "stt/recognizer.hpp"
#include "stt/tests/spoken_audio.hpp"
#include "stt/transcriber.hpp"

namespace vocaro::services {
namespace {

// The final words the pooled recogniser hears in `pcm`, fed in the 20 ms pieces a live stream sends.
std::string heard(RecognizerPool& pool, std::string pcm, AudioSource source = AudioSource::microphone) {
  pcm += testing::silence(1.0);  // closes the utterance
  auto recognizer = pool.acquire(source);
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

// Words to change to turn `heard` into `said` (substitutions, deletions and insertions).
int word_errors(const std::string& said, const std::string& heard) {
  auto split = [](const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    return words;
  };
  const auto ref = split(said), hyp = split(heard);
  std::vector<int> prev(hyp.size() + 1), row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= hyp.size(); ++j)
      row[j] = std::min({prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1), prev[j] + 1, row[j - 1] + 1});
    std::swap(prev, row);
  }
  return prev[hyp.size()];
}

// Lines written for this test, never in the adaptation's text, through the telephone channel: the build's
// transform must hear them better than the microphone's model does. After the prospect's, the user's
// microphone is heard as by a pool that never served a telephone line: the pool gives it a decoder of its
// own. Each decoder first hears a line of the call unscored, as a call's first seconds settle its running
// cepstral mean.
TEST(TelephoneAudio, TheProspectsDecoderHearsTheLineBetterAndTheMicrophoneGetsItsOwn) {
  PocketsphinxModel model;
  model.domain_lm = VOCARO_COLD_CALL_LM;
  model.telephone_mllr = VOCARO_TELEPHONE_MLLR;
  PocketsphinxModel microphone_only = model;
  microphone_only.telephone_mllr.clear();
  RecognizerPool pool(model);
  RecognizerPool microphone(microphone_only);
  const std::string settle = testing::through_telephone(testing::spoken_naturally("Hello, who is calling please?"));
  ASSERT_FALSE(settle.empty()) << "Festival's HTS voice and sox are needed";
  (void)heard(pool, settle, AudioSource::telephone);
  (void)heard(microphone, settle);
  int telephone_errors = 0;
  int microphone_errors = 0;
  for (const char* said :
       {"Could you call me back on Thursday morning?", "We signed a contract with another company last spring.",
        "How much would the whole project cost us?", "Send me the details by email and I will have a look.",
        "My husband handles the bills, you should talk to him.", "We are not interested, please take us off your list.",
        "Is there a warranty on the work you do?", "The last company we hired never finished the job."}) {
    const std::string line = testing::through_telephone(testing::spoken_naturally(said));
    const std::string as_telephone = heard(pool, line, AudioSource::telephone);
    const std::string as_microphone = heard(microphone, line);
    telephone_errors += word_errors(said, as_telephone);
    microphone_errors += word_errors(said, as_microphone);
  }
  EXPECT_LT(telephone_errors, microphone_errors);

  RecognizerPool fresh(microphone_only);
  for (const char* said : {"I will send over a quote this afternoon.", "Our roof was replaced two years ago."}) {
    const std::string clean = testing::spoken_naturally(said);
    EXPECT_EQ(heard(pool, clean), heard(fresh, clean)) << said;
  }
  EXPECT_EQ(pool.live(), 1u);  // the telephone's idle decoder made way
}

}  // namespace
}  // namespace vocaro::services
