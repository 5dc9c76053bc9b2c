/*
 * Runs scripted onboarding conversations through guide_reply and checks both the wording of the
 * replies and the facts read back from the same messages. A conversation is a plain vector of role
 * and content pairs passed in whole, so the tests carry state from turn to turn by appending to
 * it. play builds an interview from a table of answers, asking adds a later change request on top,
 * and extract_profile or read_guide_facts turns the messages into values to compare. An answer is
 * appended after its question, and a reply before the next answer.
 */
#include "coach/guide.hpp"
#include "coach/text_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vocaro::services {
namespace {

// Has to match the guide's own greeting character for character, because one test compares it with
// the reply to an empty conversation. It also has to keep the words "your name", which the answer
// tables use as the key for the first answer.
const std::string kGreeting =
    "Hey, I'm Ruvi. I'll get you set up with a couple quick questions, no wrong answers. First up, what's your name?";

// The two lists differ on purpose: `replies` holds what guide_reply returned, marker included,
// while `messages` holds what the app would send back, with the marker removed. A test looks for
// <<READY>> in the former and extracts a profile from the latter.
struct Scripted {
  // Starts with the greeting and ends with an assistant message, so a test that appends another
  // app prompt gets two assistant messages in a row.
  std::vector<GuideMessage> messages;
  std::vector<std::string> replies;
  bool ready = false;
};

// Plays the onboarding screen: answers whatever the guide asks from `answers` (keyed by a word of the
// question), strips the marker like the app does, and stops at the ready reply.
Scripted play(const std::vector<std::pair<std::string, std::string>>& answers) {
  // A run with no matching answers still makes progress, because unmatched questions get "not
  // sure". Tests rely on that by leaving out keys, for example the one for visit or demo slots, to
  // play a user who skips the question.
  Scripted s;
  s.messages.push_back({"assistant", kGreeting});
  // The cap of 15 turns ends the run if the guide never becomes ready. `ready` then stays false,
  // which is why tests assert it before trusting the final reply. The full interview needs 9
  // turns.
  for (int turn = 0; turn < 15 && !s.ready; ++turn) {
    const std::string question = s.messages.back().content;
    std::string answer = "not sure";
    // The first key found in the question wins, so the order of the table decides when a question
    // contains more than one key.
    for (const auto& [key, text] : answers) {
      if (question.find(key) != std::string::npos) {
        answer = text;
        break;
      }
    }
    s.messages.push_back({"user", answer});
    std::string reply = guide_reply(s.messages);
    // Saved before the marker is cut out below, so the last entry of a finished run still contains
    // <<READY>>.
    s.replies.push_back(reply);
    auto marker = reply.find("<<READY>>");
    s.ready = marker != std::string::npos;
    // 9 is the length of "<<READY>>". Only the marker goes; text on either side of it stays in the
    // conversation.
    if (s.ready) reply.erase(marker, 9);
    s.messages.push_back({"assistant", reply});
  }
  return s;
}

// The cost answer already contains a price, so a normal run never reaches the "ballpark price"
// entry. It is there for runs that replace the cost answer with something unusable, after which
// the guide asks for the price separately.
const std::vector<std::pair<std::string, std::string>> kFullAnswers{
    {"name of your business", "It's called Brightline Solar."},
    {"your name", "Hi! I'm Maya"},
    {"roughly what does it cost", "We sell rooftop solar installs, usually around $12,000 per install"},
    {"ballpark price", "About $12k"},
    {"sell to", "Mostly homeowners in the suburbs"},
    {"cold calling", "Honestly never done it before"},
    {"hardest", "Getting past the first ten seconds and price objections"},
    {"great call", "Booking a site visit"},
    {"visit or demo slots", "I can usually do weekday afternoons."},
    {"tone", "Friendly and relaxed"},
};

// Reply 0 asks for the business, 1 for the offer and price, 2 for buyers, 3 for experience, 4 for
// challenges, 5 for the goal, 6 for availability, 7 for the tone, and 8 is the ready summary.
// Adding or merging a question shifts these indexes and the expected count of 9.
TEST(GuideInterview, AsksOneQuestionPerReplyAndEndsWithReadyAndSummary) {
  Scripted s = play(kFullAnswers);
  ASSERT_TRUE(s.ready) << s.replies.back();
  // name, business, offer+price, buyers, experience, challenges, goal, availability, tone → eight replies
  // after the name.
  EXPECT_EQ(s.replies.size(), 9u);
  // Leaves out the last reply, which is the summary and must carry the marker. Writing i + 1 <
  // size instead of i < size - 1 avoids wrapping around to a huge unsigned value if the list is
  // empty.
  for (std::size_t i = 0; i + 1 < s.replies.size(); ++i) {
    EXPECT_EQ(std::count(s.replies[i].begin(), s.replies[i].end(), '?'), 1) << s.replies[i];
    EXPECT_EQ(s.replies[i].find("<<READY>>"), std::string::npos);
  }
  EXPECT_EQ(s.replies[0], "Nice to meet you, Maya! What's the name of your business?");
  EXPECT_NE(s.replies[1].find("What does Brightline Solar sell"), std::string::npos) << s.replies[1];
  const std::string& summary = s.replies.back();
  // Looks for fragments rather than the whole summary, so its wording can change as long as these
  // facts survive. The goal is expected as "booking a site visit" although the answer began with a
  // capital.
  for (const char* fact :
       {"Maya", "Brightline Solar", "rooftop solar installs", "$12,000 per install", "homeowners in the suburbs",
        "booking a site visit", "booking lines will offer weekday afternoons", "friendly and relaxed"}) {
    EXPECT_NE(summary.find(fact), std::string::npos) << fact << " missing from: " << summary;
  }
}

// When the seller can meet is asked after the goal and kept, in words that sit after "I'm free", for the
// booking lines; a skipped answer leaves it empty and the interview goes on to the tone.
TEST(GuideInterview, AsksWhenTheSellerCanMeetAndKeepsItInTheProfile) {
  const std::string kAsked =
      "Love that. When can you usually meet with prospects, or when are your visit or demo slots? Something like "
      "\"weekday afternoons\" or \"Tuesdays and Thursdays\" is perfect.";
  struct Case {
    const char* answer;
    const char* kept;
    const char* ack;
  };
  const Case cases[] = {
      {"Weekday afternoons", "weekday afternoons", "Great, I'll use those times when you book."},
      {"tuesdays and thursdays", "Tuesdays and Thursdays", "Great, I'll use those times when you book."},
      {"I'm free Monday mornings before 11. Never Fridays though.", "Monday mornings before 11",
       "Great, I'll use those times when you book."},
      {"We have slots on Wednesday and Friday afternoons", "Wednesday and Friday afternoons",
       "Great, I'll use those times when you book."},
      {"not sure", "", "No problem, I'll keep the times open."},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> answers = kFullAnswers;
    // The erase takes a single iterator, so the key has to exist in kFullAnswers; erasing end() is
    // undefined. The replacement is then put first, where the lookup in play meets it before other
    // keys.
    answers.erase(
        std::find_if(answers.begin(), answers.end(), [](auto& a) { return a.first == "visit or demo slots"; }));
    answers.insert(answers.begin(), {"visit or demo slots", c.answer});
    Scripted s = play(answers);
    ASSERT_TRUE(s.ready) << c.answer;
    ASSERT_GE(s.replies.size(), 3u);
    // The question follows the goal's answer, and the tone's question follows it.
    EXPECT_EQ(s.replies[s.replies.size() - 3], kAsked);
    const std::string& tone_question = s.replies[s.replies.size() - 2];
    // rfind with position 0 can match only at the start, so a result of 0 means the reply begins
    // with the acknowledgement followed directly by the tone question.
    EXPECT_EQ(tone_question.rfind(std::string(c.ack) + " Last one: what tone", 0), 0u) << tone_question;
    OrderedJson profile = extract_profile(s.messages);
    EXPECT_EQ(profile["availability"], c.kept) << c.answer;
    // An empty `kept` means the summary must not mention booking lines at all, so the skipped
    // answer is checked for the sentence being absent as well as for the empty profile value.
    EXPECT_EQ(s.replies.back().find("booking lines will offer") != std::string::npos, *c.kept != '\0')
        << s.replies.back();
  }
}

// Built by hand instead of with play, because one opening answer fills four facts and the point is
// which question comes next. After "$300 a month" the guide has to jump straight to experience,
// without asking again about the business, product or buyers.
TEST(GuideInterview, SkipsWhatWasAlreadyVolunteeredAndAsksForAMissingPrice) {
  std::vector<GuideMessage> messages{
      {"assistant", kGreeting}, {"user", "I'm Leo from Northwind Payroll, we sell payroll software to restaurants"}};
  // Name, business, product and buyers are known; the price is not, so it is asked on its own.
  std::string reply = guide_reply(messages);
  EXPECT_NE(reply.find("ballpark price"), std::string::npos) << reply;
  messages.push_back({"assistant", reply});
  messages.push_back({"user", "$300 a month"});
  reply = guide_reply(messages);
  EXPECT_NE(reply.find("cold calling"), std::string::npos) << reply;
}

// The correction arrives after the ready reply, so later statements must override earlier ones:
// the buyers change from homeowners to small businesses and the price from around $12,000 to
// $20,000. The reply has to carry the marker again.
TEST(GuideInterview, EmptyConversationGetsTheGreetingAndACorrectionGetsANewSummary) {
  EXPECT_EQ(guide_reply({}), kGreeting);
  Scripted s = play(kFullAnswers);
  s.messages.push_back(
      {"assistant",
       "Of course, let's get it right. Right now I've got you down for selling rooftop solar installs to "
       "homeowners in the suburbs. What looked off, or what would you like to change?"});
  s.messages.push_back({"user", "We actually sell to small businesses, and the price is $20,000"});
  std::string reply = guide_reply(s.messages);
  EXPECT_NE(reply.find("<<READY>>"), std::string::npos) << reply;
  OrderedJson profile = extract_profile(s.messages);
  EXPECT_EQ(profile["target"]["industry"], "small businesses");
  EXPECT_EQ(profile["offer"]["pricePoint"], "$20,000");
}

// The profile update dialog's opening line and the onboarding recap's correction prompt, as the app
// sends them.
const std::string kUpdateOpening =
    "Hey, it's Ruvi. Want to tweak anything about your setup? Tell me what to change, like your price, what you "
    "sell, who you sell to, or your goal.";
const std::string kCorrectionPrompt =
    "Of course, let's get it right. Right now I've got you down for selling Rooftop solar installs to homeowners in "
    "the suburbs. What looked off, or what would you like to change?";

// Compares in lower case so that "Updated" at the start of a sentence counts too.
bool says_updated(const std::string& reply) { return lower(reply).find("updated") != std::string::npos; }
bool says_ready(const std::string& reply) { return reply.find("<<READY>>") != std::string::npos; }

// A finished onboarding, then `opening` from the app and the user's `request`.
std::vector<GuideMessage> asking(const std::string& opening, const std::string& request) {
  std::vector<GuideMessage> messages = play(kFullAnswers).messages;
  messages.push_back({"assistant", opening});
  messages.push_back({"user", request});
  return messages;
}

// Each request runs under both openings, since the same words must work in the update dialog and
// after a correction. `before` is the profile of the untouched interview, and the expected result
// is that profile with just the listed pointers overwritten.
TEST(GuideChanges, EveryMemberTheGuideKnowsCanBeChangedFromTheUpdateDialogAndAfterACorrection) {
  const OrderedJson before = extract_profile(play(kFullAnswers).messages);
  struct Case {
    std::string request;
    std::map<std::string, OrderedJson> changed;  // JSON pointer → new value; every other member stays
  };
  // A change replaces the old value outright: one new challenge displaces both earlier ones.
  // OrderedJson::array is spelled out there because bare braces around a single string may produce
  // the string itself. Products, goals and challenges are expected with a capital first letter,
  // tones and buyers as they were given.
  const std::vector<Case> cases{
      {"Change my price to $800", {{"/offer/pricePoint", "$800"}}},
      {"I sell to dentists now", {{"/target/industry", "dentists"}}},
      {"We sell HVAC tune-ups to landlords",
       {{"/offer/productType", "HVAC tune-ups"}, {"/target/industry", "landlords"}}},
      {"We now offer battery storage", {{"/offer/productType", "Battery storage"}}},
      {"My business name is now Sunward Energy", {{"/businessName", "Sunward Energy"}}},
      {"We're called Sunward Energy now", {{"/businessName", "Sunward Energy"}}},
      {"My name is Maria", {{"/firstName", "Maria"}}},
      {"My goal is a signed contract on the first call", {{"/goals", "A signed contract on the first call"}}},
      {"Change my tone to straight to the point", {{"/tone", "straight to the point"}}},
      {"Make my lines more casual", {{"/tone", "more casual"}}},
      {"I've been cold calling for 5 years now", {{"/experienceLevel", "experienced"}}},
      {"My biggest challenge is gatekeepers", {{"/challenges", OrderedJson::array({"Gatekeepers"})}}},
      {"Change my availability to Tuesday mornings", {{"/availability", "Tuesday mornings"}}},
      {"My slots are now thursdays after 3pm", {{"/availability", "Thursdays after 3pm"}}},
  };
  for (const std::string& opening : {kUpdateOpening, kCorrectionPrompt}) {
    for (const auto& c : cases) {
      auto messages = asking(opening, c.request);
      std::string reply = guide_reply(messages);
      EXPECT_TRUE(says_updated(reply) && says_ready(reply)) << c.request << " → " << reply;
      // Cuts the reply at the marker. If there were none, find would return npos and substr would
      // keep the whole text, so this line cannot throw even when the check above has failed.
      messages.push_back({"assistant", reply.substr(0, reply.find("<<READY>>"))});
      OrderedJson after = extract_profile(messages);
      OrderedJson expected = before;
      for (const auto& [pointer, value] : c.changed) expected[OrderedJson::json_pointer(pointer)] = value;
      // Comparing "/offer" as a whole object catches a price change that damages the product, and
      // the reverse. Notes and recap are not compared here, as the recap repeats facts such as the
      // price and so changes with them.
      for (const char* member : {"/firstName", "/businessName", "/offer", "/target", "/experienceLevel", "/challenges",
                                 "/goals", "/tone", "/availability"}) {
        OrderedJson::json_pointer ptr(member);
        EXPECT_EQ(after[ptr], expected[ptr]) << c.request << " (" << member << ")";
      }
    }
  }
}

// A request has to bring a new value to count as a change. "The price is wrong" names a member but
// gives no replacement, so the reply must not claim an update and the profile must stay as it was.
TEST(GuideChanges, NothingIsUpdatedWhenNothingChanged) {
  struct Case {
    std::string opening, request;
    bool ready;  // onboarding goes on with the profile as it was; the update dialog saves nothing
  };
  // "Looks good actually" is the one row that expects the marker: it accepts the existing profile
  // after a correction prompt, so the guide is ready without saying anything was updated.
  const std::vector<Case> cases{
      {kUpdateOpening, "hmm, let me think", false},
      {kUpdateOpening, "The price is wrong", false},
      {kUpdateOpening, "Never mind", false},
      {kCorrectionPrompt, "hmm, let me think", false},
      {kCorrectionPrompt, "Looks good actually", true},
  };
  const OrderedJson before = extract_profile(play(kFullAnswers).messages);
  for (const auto& c : cases) {
    auto messages = asking(c.opening, c.request);
    std::string reply = guide_reply(messages);
    EXPECT_FALSE(says_updated(reply)) << c.request << " → " << reply;
    EXPECT_EQ(says_ready(reply), c.ready) << c.request << " → " << reply;
    OrderedJson after = extract_profile(messages);
    // Notes are removed from both sides because this test leaves them free to differ after the
    // extra message. The recap stays in the comparison, so it must come out the same.
    after.erase("notes");
    OrderedJson same = before;
    same.erase("notes");
    EXPECT_EQ(after, same) << c.request;
  }
  // Asked again, the user can say it plainly.
  auto messages = asking(kUpdateOpening, "hmm, let me think");
  // The latest assistant message is now the guide's own reply and no longer the dialog's opening,
  // so the guide has to recognise that a change is still being asked for. The reply can be
  // appended untouched because the loop above showed it has no marker.
  messages.push_back({"assistant", guide_reply(messages)});
  messages.push_back({"user", "Change my price to $950"});
  std::string reply = guide_reply(messages);
  EXPECT_TRUE(says_updated(reply) && says_ready(reply)) << reply;
  EXPECT_EQ(extract_profile(messages)["offer"]["pricePoint"], "$950");
}

// Shows how raw answers are trimmed: "usually around $12,000 per install" loses "usually" but
// keeps "around", and the product gains a capital in the profile yet is lower case again in the
// middle of the recap sentence.
TEST(ProfileExtraction, FillsEveryMemberTheAppReads) {
  Scripted s = play(kFullAnswers);
  OrderedJson p = extract_profile(s.messages);
  EXPECT_EQ(p["firstName"], "Maya");
  EXPECT_EQ(p["businessName"], "Brightline Solar");
  EXPECT_EQ(p["offer"]["productType"], "Rooftop solar installs");
  EXPECT_EQ(p["offer"]["pricePoint"], "around $12,000 per install");
  EXPECT_EQ(p["target"]["industry"], "homeowners in the suburbs");
  EXPECT_EQ(p["experienceLevel"], "first_time");
  // The one answer is split at "and" into two challenges. Two plain strings in braces build a JSON
  // array; they would become an object only if every element were itself a pair starting with a
  // string.
  EXPECT_EQ(p["challenges"], (OrderedJson{"Getting past the first ten seconds", "Price objections"}));
  EXPECT_EQ(p["goals"], "Booking a site visit");
  EXPECT_EQ(p["tone"], "friendly and relaxed");
  EXPECT_TRUE(p["notes"].is_string());
  // These are assertions rather than expectations because element 0 is read further down, and the
  // run must stop before indexing a list that is too short.
  ASSERT_GE(p["recap"]["learnings"].size(), 3u);
  ASSERT_GE(p["recap"]["approach"].size(), 2u);
  EXPECT_EQ(p["recap"]["learnings"][0],
            "At Brightline Solar you sell rooftop solar installs at around $12,000 per install.");
  for (const auto& line : p["recap"]["learnings"]) EXPECT_FALSE(line.get<std::string>().empty());
}

// Covers input without the usual signals: a lower-case name, a price with no currency sign, and
// challenges separated by ". also" instead of "and". There is no "ballpark price" entry, so "about
// 800 a month" has to be recognised within the cost answer itself.
TEST(ProfileExtraction, ReadsCasualAnswers) {
  Scripted s = play({{"name of your business", "I run a cleaning company called Sparkle Pros"},
                     {"your name", "hey there, my name's jordan"},
                     {"roughly what does it cost", "Office cleaning, about 800 a month"},
                     {"sell to", "Property managers and small offices"},
                     {"cold calling", "I've done a few hundred calls over the last year"},
                     {"hardest", "gatekeepers. also people hanging up on me"},
                     {"great call", "setting a walkthrough appointment"},
                     {"tone", "straight to the point"}});
  ASSERT_TRUE(s.ready);
  OrderedJson p = extract_profile(s.messages);
  EXPECT_EQ(p["firstName"], "Jordan");
  EXPECT_EQ(p["businessName"], "Sparkle Pros");
  EXPECT_EQ(p["offer"]["productType"], "Office cleaning");
  EXPECT_EQ(p["offer"]["pricePoint"], "about 800 a month");
  EXPECT_EQ(p["target"]["industry"], "property managers and small offices");
  EXPECT_EQ(p["experienceLevel"], "intermediate");
  EXPECT_EQ(p["challenges"], (OrderedJson{"Gatekeepers", "People hanging up on me"}));
  EXPECT_EQ(p["tone"], "straight to the point");
}

TEST(ProfileExtraction, FindsFactsInWholeSentencesAndPricesInWords) {
  // The name answer also names the business, so the guide must not ask for it, and the goal answer
  // repeats the question's own words.
  Scripted s =
      play({{"your name", "I'm Sam, and my business is Acme Roofing."},
            {"name of your business", "I'm Sam"},
            {"roughly what does it cost", "Roof repairs and inspections, usually around eight thousand dollars."},
            {"sell to", "Homeowners in the suburbs."},
            {"cold calling", "I'm fairly new to cold calls, a few months."},
            {"hardest", "People saying they already have a roofer, and price."},
            {"great call", "A great call ends with a booked inspection."},
            {"tone", "Friendly and straight to the point."}});
  ASSERT_TRUE(s.ready);
  for (const auto& reply : s.replies) EXPECT_EQ(reply.find("name of your business"), std::string::npos) << reply;
  OrderedJson p = extract_profile(s.messages);
  EXPECT_EQ(p["firstName"], "Sam");
  EXPECT_EQ(p["businessName"], "Acme Roofing");
  EXPECT_EQ(p["offer"]["productType"], "Roof repairs and inspections");
  EXPECT_EQ(p["offer"]["pricePoint"], "around eight thousand dollars");
  EXPECT_EQ(p["goals"], "A booked inspection");
  EXPECT_EQ(p["recap"]["approach"][1],
            "Every suggestion will sound friendly and straight to the point and keep you moving toward a booked "
            "inspection.");
}

TEST(ProfileExtraction, TheRecapReadsWellWhateverShapeTheAnswersHave) {
  struct Case {
    std::string hardest, great_call;
    std::string learning, approach_first, approach_second;
  };
  const std::vector<Case> cases{
      {"Getting past the CFO", "Booking a demo with the IT lead",
       "You're new to cold calling, and getting past the CFO feels hardest right now.",
       "When getting past the CFO comes up, you'll see a line written for dentists.",
       "Every suggestion will sound friendly and relaxed and keep you moving toward booking a demo with the IT lead."},
      {"I freeze up when they say they're not interested", "I want them to agree to a 15 minute call",
       "You're new to cold calling, and what feels hardest right now, in your words: \"I freeze up when they say "
       "they're not interested\".",
       "When that moment comes up, you'll see a line written for dentists.",
       "Every suggestion will sound friendly and relaxed and keep you moving toward that goal."},
      {"CRM objections", "Booking a call", "You're new to cold calling, and CRM objections feels hardest right now.",
       "When CRM objections comes up, you'll see a line written for dentists.",
       "Every suggestion will sound friendly and relaxed and keep you moving toward booking a call."},
  };
  for (const auto& c : cases) {
    Scripted s = play({{"name of your business", "Brightline"},
                       {"your name", "Maya"},
                       {"roughly what does it cost", "Scheduling software, $99 a month"},
                       {"sell to", "dentists"},
                       {"cold calling", "never"},
                       {"hardest", c.hardest},
                       {"great call", c.great_call},
                       {"tone", "Friendly and relaxed"}});
    OrderedJson recap = extract_profile(s.messages)["recap"];
    // Learning 2 is the line about experience and challenges, approach 0 picks up the challenge
    // and approach 1 the tone and goal. Reordering the recap lines breaks these positions.
    EXPECT_EQ(recap["learnings"][2], c.learning) << c.hardest;
    EXPECT_EQ(recap["approach"][0], c.approach_first) << c.hardest;
    EXPECT_EQ(recap["approach"][1], c.approach_second) << c.great_call;
  }
}

TEST(ProfileExtraction, AnEmptyConversationStillHasEveryMember) {
  OrderedJson p = extract_profile({});
  // contains is used because operator[] on a JSON object that is not const adds a missing key,
  // which would hide the very absence being tested.
  for (const char* key : {"firstName", "businessName", "offer", "target", "experienceLevel", "challenges", "goals",
                          "tone", "notes", "recap"}) {
    EXPECT_TRUE(p.contains(key)) << key;
  }
  EXPECT_TRUE(p["offer"].contains("productType"));
  EXPECT_TRUE(p["offer"].contains("pricePoint"));
  EXPECT_TRUE(p["target"].contains("industry"));
  EXPECT_GE(p["recap"]["learnings"].size(), 3u);
  EXPECT_GE(p["recap"]["approach"].size(), 2u);
}

// Facts volunteered beside another answer (here the tone's), where a matcher of another kind most easily
// reads differently: which of several leads wins, blanks of every kind, line breaks ending a fact, and
// capitals that make a name.
TEST(GuideReading, FindsVolunteeredFactsWhereverTheyStand) {
  const std::string tone_question =
      "Last one: what tone should your lines have, friendly and relaxed, straight to the point, or polished and "
      "professional?";
  struct Case {
    std::string answer;
    std::string first_name, business, product, price, target;
  };
  const std::vector<Case> cases{
      {"call me maybe, i'm jo, but I'm Priya to clients", "Priya", "", "", "", ""},
      {"I'm\n\tSam and we sell roofs", "Sam", "", "roofs", "", ""},
      {"I'm with Acme & Sons of Ohio, we sell roofs", "", "Acme & Sons of Ohio", "roofs", "", ""},
      {"Our company is Acme\nWe sell gutters.", "", "Acme", "gutters", "", ""},
      {"My company's Acme\rRoofing", "", "Acme", "", "", ""},
      {"friendly; we charge twenty-five thousand dollars a project", "", "", "",
       "twenty-five thousand dollars a project", ""},
      {"calm. it's $1,200/mo", "", "", "", "$1,200/mo", ""},
      {"calm, about 12k per seat", "", "", "", "about 12k per seat", ""},
      {"we're selling it to Dental offices; mostly", "", "", "", "", "dental offices"},
      {"relaxed, our clients are CFOs at banks.", "", "", "", "", "CFOs at banks"},
      {"warm, 5 years of calls", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const GuideFacts f = read_guide_facts({{"assistant", tone_question}, {"user", c.answer}});
    EXPECT_EQ(f.first_name, c.first_name) << c.answer;
    EXPECT_EQ(f.business, c.business) << c.answer;
    EXPECT_EQ(f.product, c.product) << c.answer;
    EXPECT_EQ(f.price, c.price) << c.answer;
    EXPECT_EQ(f.target, c.target) << c.answer;
  }
}

// A message of the largest size a request may carry, of nothing but blanks, dots and control characters,
// answered at each question as an answer that says nothing is: the guide goes on to the next question.
TEST(GuideReading, FourThousandBytesOfBlanksDotsAndControlCharactersAreAnsweredNormally) {
  std::string noise;
  // Sixteen bytes, so 250 rounds give exactly 4000 and the resize only matters if this string
  // changes length. A hex escape takes in all hex digits that follow it, so the character after
  // \x01 or \x7f must not be one.
  const std::string cycle = " .\f\v\t\r\n\x01..  \x7f. \x1b";
  while (noise.size() < 4000) noise += cycle;
  noise.resize(4000);
  struct Case {
    std::string key;    // of the question answered with the noise
    std::string reply;  // the guide's next
  };
  // Noise is treated as an answer without facts, so the greeting leaves out the name. For the cost
  // question the next step is the separate price question, because no price was found.
  const std::vector<Case> cases{
      {"your name", "Nice to meet you! What's the name of your business?"},
      {"name of your business", "Got it. What do you sell, and roughly what does it cost?"},
      {"roughly what does it cost", "Got it. And what's the ballpark price a customer pays? A rough range is fine."},
      {"sell to",
       "Perfect, that helps me tune your openers. How much cold calling have you done so far? Brand new is "
       "totally fine."},
      {"cold calling",
       "Everyone starts somewhere, and you'll have a line ready every time. What feels hardest about "
       "cold calls for you right now?"},
  };
  for (const auto& c : cases) {
    auto answers = kFullAnswers;
    // Binds by reference so that the assignment changes this case's copy of the table;
    // kFullAnswers itself stays intact for the next one.
    for (auto& [key, text] : answers) {
      if (key == c.key) text = noise;
    }
    Scripted s = play(answers);
    // Finds the noisy answer by its content, and the message after it is the guide's reply. The
    // first assertion has to come before noisy + 1 is formed, since stepping past end() is
    // undefined.
    auto noisy = std::find_if(s.messages.begin(), s.messages.end(), [&](auto& m) { return m.content == noise; });
    ASSERT_NE(noisy, s.messages.end()) << c.key;
    ASSERT_NE(noisy + 1, s.messages.end()) << c.key;
    EXPECT_EQ((noisy + 1)->content, c.reply) << c.key;
  }
  // Where a change is asked for, the guide says it could not tell what to change.
  for (const std::string& opening : {kUpdateOpening, kCorrectionPrompt}) {
    EXPECT_EQ(guide_reply(asking(opening, noise)),
              "Sorry, I couldn't tell what to change from that. Could you put it like \"Change my price to $800\" or "
              "\"I sell to dentists now\"?");
  }
  // Even directly after the name question, where a bare word could count as a name, the noise must
  // leave the field empty.
  OrderedJson profile = extract_profile({{"assistant", "First up, what's your name?"}, {"user", noise}});
  EXPECT_EQ(profile["firstName"], "");
  EXPECT_EQ(profile["businessName"], "");
}

TEST(ExperienceLevel, MapsFreeTextToTheFourValues) {
  // Durations set the level: 6 months is beginner, 2 years intermediate, 10 years experienced, and
  // an earlier test expects experienced for 5. The last row is far above the 32-bit limit of
  // 2,147,483,647, so reading the number must neither throw nor wrap to a small or negative value.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Never done it before", "first_time"},
      {"this is my first time", "first_time"},
      {"a few calls last month", "beginner"},
      {"6 months or so", "beginner"},
      {"about 2 years", "intermediate"},
      {"I've been doing it a while", "intermediate"},
      {"10+ years in sales", "experienced"},
      {"Lots, I'm a veteran", "experienced"},
      {"99999999999 years, give or take", "experienced"},
  };
  for (const auto& [answer, level] : cases) EXPECT_EQ(experience_level(answer), level) << answer;
}

TEST(GuideMessages, RejectsMalformedBodies) {
  // All of these are valid JSON, so Json::parse succeeds and the rejection comes from the shape: a
  // root that is an array, missing or non-array messages, missing content, a role of "system", and
  // content that is a number.
  for (const char* body :
       {R"([])", R"({})", R"({"messages":{}})", R"({"messages":[{"role":"user"}]})",
        R"({"messages":[{"role":"system","content":"x"}]})", R"({"messages":[{"role":"user","content":5}]})"}) {
    EXPECT_FALSE(parse_guide_messages(Json::parse(body))) << body;
  }
  auto ok = parse_guide_messages(Json::parse(R"({"messages":[{"role":"user","content":"hi"}]})"));
  // Must hold before the result is dereferenced below, because a rejected body leaves nothing to
  // read.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->front().content, "hi");
}

}  // namespace
}  // namespace vocaro::services
