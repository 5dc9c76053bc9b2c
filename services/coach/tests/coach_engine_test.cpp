#include "coach/coach_engine.hpp"

#include <gtest/gtest.h>

namespace vocaro::services {
namespace {

const Json kProfile = Json::parse(R"({
  "firstName": "Maya", "businessName": "Brightline Solar",
  "offer": {"productType": "Rooftop solar installs", "pricePoint": "$12,000"},
  "target": {"industry": "homeowners"}, "tone": "friendly and relaxed"})");

CoachRequest call(std::vector<TranscriptLine> lines) { return CoachRequest{kProfile, std::move(lines)}; }

TEST(ConcernRecognition, ReadsStageAndConcernFromTheProspectsRecentWords) {
  struct Case {
    std::string prospect;
    std::string stage, concern, level;
  };
  const std::vector<Case> cases{
      {"Honestly that sounds way too expensive for us.", "objection", "price", "medium"},
      {"We can't afford that right now, money is tight", "objection", "price", "medium"},
      {"I'm in a meeting, can you call me back later?", "objection", "timing", "medium"},
      {"We already use SunPower for that.", "objection", "already uses SunPower", "medium"},
      {"We're happy with our current provider", "objection", "happy with current provider", "medium"},
      {"That's not my decision, I'd have to run it by my wife.", "objection", "not the decision maker", "medium"},
      {"We don't need anything like that, we're all set.", "objection", "sees no need", "medium"},
      {"How did you get my number? Is this a scam?", "objection", "doesn't trust the call", "high"},
      {"Yeah, who's this?", "objection", "doesn't trust the call", "medium"},
      {"That's a lot for a company our size.", "objection", "price", "medium"},
      {"Hmm, what would that cost?", "pitch", "wants to know the price", "low"},
      {"Not interested, just send me an email.", "objection", "brush-off", "high"},
      {"Okay, how much does it cost?", "pitch", "wants to know the price", "low"},
      {"Sounds good, what's the next step?", "closing", "none", "low"},
      {"Okay, what would the next step be?", "closing", "none", "low"},
      {"Could you send me a quote for our place?", "closing", "none", "low"},
      {"Interesting, tell me more about how it works", "pitch", "none", "low"},
      {"We've got about forty employees across two sites.", "discovery", "none", "low"},
  };
  for (const auto& c : cases) {
    auto req = call({{"user", "Hi, this is Maya from Brightline Solar."},
                     {"prospect", "Hello?"},
                     {"user", "I help homeowners cut their power bill. Do you own your home?"},
                     {"prospect", c.prospect}});
    CallReading r = read_call(req);
    EXPECT_EQ(r.stage, c.stage) << c.prospect;
    EXPECT_EQ(r.concern_text, c.concern) << c.prospect;
    EXPECT_EQ(r.concern_level, c.level) << c.prospect;
    EXPECT_FALSE(r.technique.empty());
    EXPECT_FALSE(coach_line(req, r).empty());
  }
}

TEST(ConcernRecognition, OnlyTheWordsSinceTheUserLastSpokeCount) {
  // The price objection was answered; the prospect's newest words are what the next line answers.
  auto req = call({{"prospect", "That's too expensive."},
                   {"user", "Totally fair, what are you comparing it against?"},
                   {"prospect", "I'd have to check with my partner first."}});
  EXPECT_EQ(read_call(req).concern_text, "not the decision maker");
  // Repeated objections make the prospect resistant.
  auto stubborn = call({{"prospect", "Too expensive."}, {"user", "I hear you."}, {"prospect", "We're busy anyway."},
                        {"user", "Understood."}, {"prospect", "And we already use someone else."}});
  EXPECT_EQ(read_call(stubborn).concern_level, "high");
}

TEST(CoachLine, OpenerAndAnswersArePersonalisedWithTheOfferAndBuyer) {
  auto opening = call({});
  CallReading r = read_call(opening);
  EXPECT_EQ(r.stage, "opening");
  EXPECT_EQ(r.concern_text, "none");
  EXPECT_EQ(coach_line(opening, r),
            "Hi, this is Maya from Brightline Solar. I know I'm calling out of the blue, so I'll be quick. We help "
            "homeowners with rooftop solar installs. Do you have thirty seconds to see if it's even relevant?");
  auto price = call({{"prospect", "How much is it?"}});
  EXPECT_NE(coach_line(price, read_call(price)).find("$12,000"), std::string::npos);
  auto competitor = call({{"user", "Hi"}, {"prospect", "We already use SunPower."}});
  EXPECT_NE(coach_line(competitor, read_call(competitor)).find("SunPower"), std::string::npos);
}

TEST(CoachLine, InterestIsNeverAnsweredAsIfItWereAQuestion) {
  // Each call length picks another variant; a statement of interest must not hear "Good question".
  std::vector<TranscriptLine> lines{{"user", "Hi, this is Maya."}};
  for (int turn = 0; turn < 3; ++turn) {
    lines.push_back({"prospect", "That sounds interesting, tell me more."});
    auto req = call(lines);
    CallReading r = read_call(req);
    ASSERT_EQ(r.technique, "bridge-to-value");
    EXPECT_EQ(coach_line(req, r).find("question"), std::string::npos) << coach_line(req, r);
  }
}

TEST(CoachLine, AProfileWithoutMembersStillGivesAGrammaticalLine) {
  CoachRequest bare{Json::object(), {}};
  EXPECT_EQ(coach_line(bare, read_call(bare)),
            "Hi there, thanks for picking up. I know I'm calling out of the blue, so I'll be quick. We help teams like "
            "yours with what we do. Do you have thirty seconds to see if it's even relevant?");
}

TEST(CueMeta, ListsItsMembersInOrder) {
  CallReading r = read_call(call({{"prospect", "too expensive"}}));
  EXPECT_EQ(cue_meta(r).dump(),
            R"({"technique":"value-reframe","concernLevel":"medium","stage":"objection","concern":"price"})");
}

TEST(CoachRequestBody, AcceptsTheAppsShapeAndRejectsOthers) {
  auto ok = parse_coach_request(Json::parse(R"({"profile":{"firstName":"A"},"transcript":[{"speaker":"prospect","text":"hi"}]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->transcript.at(0).speaker, "prospect");
  for (const char* bad : {R"([])", R"({"profile":{}})", R"({"profile":3,"transcript":[]})", R"({"transcript":[{"speaker":"user"}]})"}) {
    EXPECT_FALSE(parse_coach_request(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace vocaro::services
