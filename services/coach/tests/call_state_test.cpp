/*
 * Replays sales calls as transcripts and checks what the coach hears in them and what it tells the
 * user to say next. Phrase helpers are tested on single sentences first. The scenario tests then
 * run read_call, coach_line and cue_meta on a whole transcript, append a user line (often the
 * coach's own) and a prospect line, and run it all again, so the transcript is what carries a call
 * from one step to the next. Checks look at fragments of the line, the agreed text, the objection
 * record or the chosen move rather than whole sentences, which leaves the playbook's wording free
 * to change.
 */
#include <gtest/gtest.h>

#include <optional>

#include "coach/call_state.hpp"
#include "coach/coach_engine.hpp"
#include "coach/playbook.hpp"
#include "coach/text_util.hpp"

namespace vocaro::services {
namespace {

// A time phrase is rebuilt from the words that matter, not cut out as one piece. "friday afternoon
// i'm home after three" drops the words in the middle and gives "Friday afternoon after three",
// and "tuesdays" becomes "Tuesday". A sentence that names no time gives an empty string, even when
// it holds a time word, as "for years" does.
TEST(TimePhrase, KeepsTheDayAndHourAsSaid) {
  // Ordinals are the hard rows. "the fourteenth works" is a date because of what follows it, while
  // "the second floor", "the first time" and "the seventh usually" are not. When two dates are
  // named, as in "the twenty first or the twenty second", the first one is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"thursday could work what time were you thinking", "Thursday"},
      {"How about tomorrow at 3?", "tomorrow at 3"},
      {"friday afternoon i'm home after three", "Friday afternoon after three"},
      {"we're both here early tuesdays before the crews go out like seven thirty", "Tuesday at seven thirty"},
      {"Does Thursday at 2:30 work?", "Thursday at 2:30"},
      {"mornings are better", "morning"},
      {"we open for dinner at five", "at five"},
      {"we've been with them for years", ""},
      // Days of the month, where a date's words follow.
      {"ok the fourteenth works", "the fourteenth"},
      {"let me check um yeah the tenth at ten thirty should work", "the tenth at ten thirty"},
      {"how about the 21st at 3", "the 21st at 3"},
      {"the twenty first or the twenty second", "the twenty first"},
      {"the seventh usually", ""},
      {"it's on the second floor", ""},
      {"the first time they came out", ""},
  };
  for (auto [said, time] : cases) EXPECT_EQ(time_phrase(said), time) << said;
}

// The helpers take different input: channel_in gets the words as spoken, while ends_the_call and
// takes_leave get the output of match_form. A new row has to keep to that.
TEST(CallWords, HowDetailsGoOutAndWhenTheProspectSaysGoodbye) {
  // The channel comes back as one fixed word whatever the phrasing, so "emails better" still gives
  // "email". A turn that names no channel gives an empty string rather than a default.
  EXPECT_EQ(channel_in("okay send me a text with the details"), "text");
  EXPECT_EQ(channel_in("emails better its the office one"), "email");
  EXPECT_EQ(channel_in("sounds good"), "");
  // Goodbyes often follow other talk in the same turn. "i'm usually in by ten so yeah alright
  // thanks dana" ends the call through its last words, although it starts with an answer.
  for (const char* bye : {"okay thank you", "alright thanks bye", "thanks for calling though", "talk to you then",
                          "good man talk to you thursday", "cool see you monday andre", "perfect talk monday",
                          "see ya marcus", "very well thank you elena we'll see you on the nineteenth",
                          "i'm usually in by ten so yeah alright thanks dana", "thank you helen good day",
                          "bro i gotta go the customer's waiting"}) {
    EXPECT_TRUE(ends_the_call(match_form(bye))) << bye;
  }
  // These near misses share words with the goodbyes above. A question after "thanks" keeps the
  // call open, "see you" followed by "do the inspection" is not a farewell, and "no thanks" or
  // "i'm good thanks" turns down an offer without ending the call. Reading any of them as a
  // goodbye would close a call that is still going.
  for (const char* not_bye : {"thanks but how much is it", "okay what does it cost", "yeah go ahead",
                              "i'd like to see you do the inspection first", "thanks but what does the visit cost you",
                              "no thanks", "i'm good thanks", "not interested no thank you"}) {
    EXPECT_FALSE(ends_the_call(match_form(not_bye))) << not_bye;
  }
  // Leave is taken by the user, so these are a seller's words: wishing luck, letting the prospect
  // go, promising to take them off the list.
  for (const char* leave : {"none taken i'll let you get to it thanks doug", "fair enough good luck with the move",
                            "understood i'll take you off our list sorry for the interruption"}) {
    EXPECT_TRUE(takes_leave(match_form(leave))) << leave;
  }
  // A proposal of a time must not count as leave, or the coach would start closing just as the
  // booking begins.
  EXPECT_FALSE(takes_leave(match_form("would thursday at two work for a walkthrough")));
}

// Speech comes without question marks: the word order says whether a turn asks.
TEST(CallWords, AQuestionIsHeardByItsWordOrder) {
  // An auxiliary before its subject asks ("do i need"), and the subject first states ("i think it
  // is"). Openers such as "okay and" or "no we haven't why" may come before the question. A
  // closing "right" turns "no sunglasses on the card right" into a question, yet "that's right"
  // stays an agreement. "can you send me the details" has the order of a question but is a
  // request, so it counts as false.
  const std::pair<const char*, bool> cases[] = {
      {"do i need to prep anything", true},
      {"should i bring anybody else from the board", true},
      {"okay and would i be talking to the same person", true},
      {"and no sunglasses on the card right", true},
      {"no we haven't why is something wrong with it", true},
      {"is there a contract", true},
      // Requests and statements do not ask.
      {"can you send me the details by email", false},
      {"we do the books ourselves", false},
      {"i think it is fine", false},
      {"that's right", false},
      {"yeah you're right", false},
      {"okay do it", false},
      {"yes that is correct", false},
      {"you could try him tuesday mornings", false},
  };
  for (auto [said, asks] : cases) EXPECT_EQ(asks_yes_no(said), asks) << said;
}

// The profile behind nearly all calls below. It has no availability member, so booking lines fall
// back to the coach's own times, and its pricePoint says the inspection is free, which a later
// test looks for in the answer to "how much is it". Tests that need another tone or availability
// change a copy.
const Json kRoofer = Json::parse(R"({
  "firstName": "Luis", "businessName": "Ridgeback Roofing",
  "offer": {"productType": "roof inspection and repair", "pricePoint": "the inspection is free"},
  "target": {"industry": "homeowners"}, "goals": "book a free roof inspection", "tone": "friendly"})");

// What one run over a transcript gives: the reading, the line to say and the cue's meta. The meta
// is an ordered JSON object, so a test can compare the order of its keys as well as their names.
struct Said {
  CallReading reading;
  std::string line;
  OrderedJson meta;
};

// Reads the transcript from its start on every call and keeps nothing between calls. A test moves
// a conversation on by appending lines to its own vector and calling again.
Said coach(const std::vector<TranscriptLine>& lines) {
  CoachRequest req{kRoofer, lines};
  Said s{read_call(req), {}, {}};
  // The line is made before the meta, from the same reading. Keep this order: the tests look at a
  // reading's technique only after coach_line has run on it.
  s.line = coach_line(req, s.reading, Playbook::builtin());
  s.meta = cue_meta(s.reading);
  return s;
}

// A case-sensitive substring search. Weekdays must be capitalised, as the coach writes them, and
// plurals such as "Tuesdays" or "mornings" match too. Saturday and Sunday are not in the list, so
// "Saturday morning" passes through "morning".
bool names_a_day(const std::string& line) {
  for (const char* d : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "tomorrow", "morning", "afternoon"}) {
    if (line.find(d) != std::string::npos) return true;
  }
  return false;
}

// The demo call of the README, turn by turn: what the line must do after each prospect turn.
TEST(FollowsTheCall, AnswersTheQuestionThenConfirmsWhatWasAgreedWithoutAskingAgain) {
  // One transcript grows through the whole test, so each later check also shows that earlier turns
  // do not disturb the newest one. The last prospect turn here is a trap: "we had a guy", "cheap"
  // and "call back" are words that objections about provider, price and timing also use.
  std::vector<TranscriptLine> call{
      {"user", "hi is this dana"},
      {"prospect", "yes speaking"},
      {"user",
       "hi dana this is luis with ridgeback roofing we've been doing inspections on your street since the "
       "storm has anyone looked at your roof"},
      {"prospect", "no not since the storm"},
      {"user", "who looks after the roof for you usually"},
      {"prospect", "we had a guy they were cheap but they are slow to call back"},
  };
  // A weakness of the current provider is an opening to dig into, not an objection.
  Said slow = coach(call);
  // On a non-const JSON object, operator[] adds a null for a missing key, so a lost member shows
  // up as a failed comparison rather than an exception.
  EXPECT_EQ(slow.meta["concern"], "none") << slow.line;
  EXPECT_NE(slow.line.find('?'), std::string::npos) << slow.line;
  // "slow to call back" must not be taken for a request to be called back at a better moment.
  EXPECT_EQ(slow.line.find("busy moment"), std::string::npos) << slow.line;

  // The user offers two days and the prospect leans to one, but still asks for the hour, so
  // nothing is settled yet.
  call.push_back({"user", "a free inspection would show you where things stand would thursday or friday work"});
  call.push_back({"prospect", "thursday could work what time were you thinking"});
  // A question is answered before anything else: with a time.
  Said when = coach(call);
  EXPECT_TRUE(names_a_day(when.line)) << when.line;
  // Before agreement the member is absent, not empty. "thursday could work" together with a
  // question is not a yes.
  EXPECT_FALSE(when.meta.contains("agreed")) << when.line;

  // The prospect's yes names no day or hour. The agreed time has to come from the user's proposal
  // one line earlier.
  call.push_back({"user", "how about thursday at two"});
  call.push_back({"prospect", "okay that sounds good send me the details by text"});
  // Agreed: confirm the details, never ask for a time again; the cue meta says what was agreed.
  Said agreed = coach(call);
  // The text is joined from two speakers: "Thursday at two" from the user's proposal and "details
  // by text" from the prospect's request.
  EXPECT_EQ(agreed.meta["agreed"], "Thursday at two, details by text") << agreed.line;
  // "Does " and "What day" stand for the ways a booking question starts. The trailing space in
  // "Does " keeps longer words from matching.
  EXPECT_EQ(agreed.line.find("Does "), std::string::npos) << agreed.line;
  EXPECT_EQ(agreed.line.find("What day"), std::string::npos) << agreed.line;
  EXPECT_NE(agreed.line.find("Thursday at two"), std::string::npos) << agreed.line;

  // The coach's sentence goes back in as the user's turn. It names the time again, and reading it
  // must neither undo the agreement nor count as a fresh proposal.
  call.push_back({"user", agreed.line});
  call.push_back({"prospect", "do i need to be home for it"});
  Said home = coach(call);
  EXPECT_NE(home.line.find("there"), std::string::npos) << home.line;
  EXPECT_EQ(home.line.find("What day"), std::string::npos) << home.line;

  // By now the transcript holds two coached lines, and the short "okay thank you" has to be read
  // as a goodbye in spite of all that came before it.
  call.push_back({"user", home.line});
  call.push_back({"prospect", "okay thank you"});
  Said bye = coach(call);
  EXPECT_TRUE(has_phrase(match_form(bye.line), "thank") || has_phrase(match_form(bye.line), "thanks")) << bye.line;
  // A question here would pull the prospect back into a call they have just ended.
  EXPECT_FALSE(bye.line.find('?') != std::string::npos) << bye.line;
}

// The questions of a line ask for a time or a meeting.
bool asks_for_a_time(const std::string& line) {
  // Only sentences that end in a question mark are collected, since a confirmation may well name
  // the day. In "Thursday at two it is. Anything else?" the first sentence is skipped, only
  // "Anything else" is searched, and the result is false.
  std::string questions;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '.' || line[i] == '!' || line[i] == '?') {
      // The mark itself is left out, and the added space keeps the last word of one question apart
      // from the first word of the next.
      if (line[i] == '?') questions += line.substr(start, i - start) + " ";
      // The start moves past each end mark, not just past question marks. Otherwise a statement
      // would be glued to the question after it, and its weekday would count as asked.
      start = i + 1;
    }
  }
  const std::string q = match_form(questions);
  // Wider than names_a_day: it also holds the weekend and words for a meeting, such as "calendar",
  // "book" and "worth a look", since asking for the visit again is as wrong as asking for the
  // hour. The entries are lower case to suit the form made by match_form.
  for (const char* w : {"monday",    "tuesday",      "wednesday",       "thursday",      "friday",      "saturday",
                        "sunday",    "tomorrow",     "morning",         "afternoon",     "what day",    "what time",
                        "which day", "when",         "calendar",        "book",          "work better", "this week",
                        "schedule",  "worth a look", "would that work", "does that work"}) {
    if (has_phrase(q, w)) return true;
  }
  return false;
}

// Agreement in words the reader was not tuned on: once agreed, the lines confirm and close, and never ask
// for a time or a meeting again, whatever the user and the prospect say after.
TEST(FollowsTheCall, FreshWordsOfAgreementAreConfirmedWithoutAskingAgain) {
  // A proposal by the user, the prospect's yes in fresh words, and the time that must be on record
  // afterwards.
  struct Case {
    const char* proposal;
    const char* yes;
    const char* agreed;
  };
  // The agreed time may come from either side. "sure put me down" takes all of it from the
  // proposal, "wednesday at four is good" picks one of two offers, and "monday's good" keeps
  // "morning" from the question. The first letter is capitalised, so "the fourteenth" is recorded
  // as "The fourteenth".
  const Case cases[] = {
      {"how about thursday at two for the inspection", "sure put me down", "Thursday at two"},
      {"would friday at ten work for you", "fine, see you then", "Friday at ten"},
      {"would the fourteenth or the fifteenth work for the inspection", "ok the fourteenth works", "The fourteenth"},
      {"i have tuesday at nine or wednesday at four", "wednesday at four is good", "Wednesday at four"},
      {"does monday morning work for you", "yeah monday's good, put me down", "Monday morning"},
  };
  for (const auto& c : cases) {
    std::vector<TranscriptLine> call{{"user", "hi this is luis with ridgeback roofing we do free roof inspections"},
                                     {"prospect", "okay that could be useful"},
                                     {"user", c.proposal},
                                     {"prospect", c.yes}};
    Said agreed = coach(call);
    // value() with a default turns a missing member into an empty string, so a call that was not
    // seen as agreed fails with a readable message instead of throwing.
    EXPECT_EQ(agreed.meta.value("agreed", ""), c.agreed) << c.yes << " → " << agreed.line;
    EXPECT_FALSE(asks_for_a_time(agreed.line)) << c.yes << " → " << agreed.line;
    // The user says the line, then mentions another day for something else; the prospect answers in kind.
    for (const char* prospect : {"great", "what do i need to do before", "okay thanks bye"}) {
      call.push_back({"user", agreed.line});
      call.push_back({"prospect", prospect});
      Said after = coach(call);
      // The channel joins once said ("Friday at ten, details by text"); the time stays.
      EXPECT_EQ(after.meta.value("agreed", "").rfind(c.agreed, 0), 0u)
          << c.yes << ", " << prospect << " → " << after.line;
      EXPECT_FALSE(asks_for_a_time(after.line)) << c.yes << ", " << prospect << " → " << after.line;
      // The newest line becomes what the user says in the next round, as it would for someone who
      // reads each cue aloud.
      agreed = after;
    }
    // Saturday here is the day of a message, not of the visit. It must not replace the agreed
    // time, although it is the latest day named in the call.
    call.push_back({"user", "you'll get a text on saturday with the inspector's name"});
    call.push_back({"prospect", "alright see you then"});
    Said bye = coach(call);
    // rfind with position 0 can match only at the start, so this is a prefix test. It lets a
    // channel be added after the time but fails if the time itself changes.
    EXPECT_EQ(bye.meta.value("agreed", "").rfind(c.agreed, 0), 0u) << c.yes << " → " << bye.line;
    EXPECT_FALSE(asks_for_a_time(bye.line)) << bye.line;
    EXPECT_TRUE(has_phrase(match_form(bye.line), "thanks") || has_phrase(match_form(bye.line), "thank")) << bye.line;
  }
}

// Booking lines offer the times the seller said they have; without them, the times of their own.
TEST(FollowsTheCall, BookingLinesOfferTheSellersTimesWhenTheProfileHasThem) {
  // Two ways to reach a booking line: the prospect asks for the time, or is ready without asking.
  // Each profile below is tried with both, which makes eight lines in all.
  const std::vector<std::vector<TranscriptLine>> moments{
      // The prospect asks when.
      {{"user", "hi this is luis with ridgeback roofing we do free roof inspections"},
       {"prospect", "okay that could be useful what time were you thinking"}},
      // The prospect is ready: the line books.
      {{"user", "hi this is luis with ridgeback roofing we do free roof inspections"},
       {"prospect", "sure lets set something up"}},
  };
  struct Case {
    Json availability;  // the profile's member; null: a profile from before it existed
    std::vector<std::string> says, never;
  };
  const Case cases[] = {
      {"Tuesdays and Thursdays", {"I'm free Tuesdays and Thursdays"}, {"at ten", "at two", "ten in the morning"}},
      {"I can usually do weekday afternoons.", {"I'm free weekday afternoons"}, {"at ten", "ten in the morning"}},
      {nullptr, {"Thursday at two"}, {"I'm free"}},
      {"", {"Thursday at two"}, {"I'm free"}},
  };
  for (const auto& c : cases) {
    Json profile = kRoofer;
    // Only the null row leaves the member out. The empty-string row does set it, so missing and
    // empty are tested as two separate profiles that must behave alike.
    if (!c.availability.is_null()) profile["availability"] = c.availability;
    for (const auto& moment : moments) {
      // The request is built here because the coach helper ties every call to kRoofer.
      CoachRequest req{profile, moment};
      CallReading r = read_call(req);
      const std::string line = coach_line(req, r, Playbook::builtin());
      EXPECT_TRUE(names_a_day(line) || line.find("afternoons") != std::string::npos) << line;
      EXPECT_NE(line.find('?'), std::string::npos) << line;
      for (const auto& words : c.says) EXPECT_NE(line.find(words), std::string::npos) << line;
      for (const auto& words : c.never) EXPECT_EQ(line.find(words), std::string::npos) << line;
    }
  }
}

// Each objection over a whole call: open until the user has answered it and the prospect moved on (or let it
// go); the line meets the newest open one, and one raised again gets a line the user did not answer it with.
// A user line of "" is the coach's own line for the call so far, as a user reading the cues says it.
TEST(FollowsTheCall, TracksEachObjectionUntilItIsHandled) {
  // A scripted call with the state expected after its last turn. The open and handled lists are
  // compared in the order of the record, and an empty line_words list puts no demand on the
  // wording.
  struct Case {
    const char* name;
    std::vector<TranscriptLine> call;
    std::vector<std::string> open, handled;  // the record's categories at the end
    const char* concern;                     // what the last line meets
    std::vector<std::string> line_words;     // the last line has one of these
    bool new_line = false;                   // the last line is none of the coach's lines said before
  };
  // A neutral start shared by all cases. The prospect says just "okay", so whatever lands in the
  // record comes from the lines a case adds.
  const std::vector<TranscriptLine> kOpening{
      {"user", "hi this is luis with ridgeback roofing we do free roof inspections"}, {"prospect", "okay"}};
  // Copies the opening before it appends, so one case cannot leak lines into the next.
  auto with = [&](std::vector<TranscriptLine> rest) {
    std::vector<TranscriptLine> call = kOpening;
    call.insert(call.end(), rest.begin(), rest.end());
    return call;
  };
  // The second and third cases differ in their last turn alone. Both raise price along with a
  // question, and the question is answered first. "okay fair enough" lets the price go, so it
  // counts as handled, while "hmm okay" does not, so price stays open and the next line meets it.
  // The fourth and fifth raise price again, after a change of subject and straight after the
  // answer. Both times it must end as one open entry, not as an open one beside a handled one.
  const Case cases[] = {
      {"answered, then the prospect moves on",
       with({{"user", "have you had anyone look at the roof since the storm"},
             {"prospect", "honestly that sounds way too expensive for us"},
             {"user", ""},
             {"prospect", "okay what would the inspection actually cover"}}),
       {},
       {"price"},
       "none",
       {},
       false},
      {"let go before it was answered",
       with({{"user", "have you had anyone look at the roof since the storm"},
             {"prospect", "sounds expensive honestly how long does the inspection take"},
             {"user", ""},
             {"prospect", "okay fair enough"}}),
       {},
       {"price"},
       "none",
       {},
       false},
      {"a question first, then the objection that came with it",
       with({{"user", "have you had anyone look at the roof since the storm"},
             {"prospect", "sounds expensive honestly how long does the inspection take"},
             {"user", ""},
             {"prospect", "hmm okay"}}),
       {"price"},
       {},
       "price",
       {"price", "cost", "budget", "payback", "worth", "comparing"},
       false},
      {"raised again after it was handled",
       with({{"user", "have you had anyone look at the roof since the storm"},
             {"prospect", "honestly that sounds way too expensive for us"},
             {"user", ""},
             {"prospect", "okay what would the inspection actually cover"},
             {"user", "we check the shingles flashing and gutters and send you photos"},
             {"prospect", "still it's too expensive for us right now"}}),
       {"price"},
       {},
       "price",
       {"price", "cost", "budget", "payback", "worth", "comparing", "afford", "money", "invest", "spend"},
       true},
      {"raised again straight after the answer",
       with({{"user", "have you had anyone look at the roof since the storm"},
             {"prospect", "honestly that sounds way too expensive for us"},
             {"user", ""},
             {"prospect", "no really it's too expensive we can't spend that"}}),
       {"price"},
       {},
       "price",
       {"price", "cost", "budget", "payback", "worth", "comparing", "afford", "money", "invest", "spend"},
       true},
      {"the newest of two is met first",
       with({{"user", "have you had anyone look at the roof since the storm"},
             {"prospect", "sounds expensive honestly how long does the inspection take"},
             {"user", ""},
             {"prospect", "and i'd have to ask my husband first"}}),
       {"price", "not the decision maker"},
       {},
       "not the decision maker",
       {"husband", "together", "decide", "both of you", "weigh in"},
       false},
  };
  for (const auto& c : cases) {
    std::vector<TranscriptLine> call;
    // Kept so that a repeated objection can be checked against each answer the coach has already
    // given, not just the latest.
    std::vector<std::string> coached;  // the coach's lines the user said
    for (const auto& line : c.call) {
      if (line.speaker == "user" && line.text.empty()) {
        // The line is made before it is appended, from a transcript that still ends with the
        // prospect's turn. That is the state in which a real user would get it.
        coached.push_back(coach(call).line);
        call.push_back({"user", coached.back()});
      } else {
        call.push_back(line);
      }
    }
    Said s = coach(call);
    std::vector<std::string> open, handled;
    // Splits the record into two lists and keeps its order. In the last case that is price, then
    // the decision maker, so the record runs oldest first, while the concern being met is the
    // newest.
    for (const auto& o : s.reading.call.raised) (o.handled ? handled : open).emplace_back(to_text(o.category));
    EXPECT_EQ(open, c.open) << c.name;
    EXPECT_EQ(handled, c.handled) << c.name;
    EXPECT_EQ(s.meta["concern"], c.concern) << c.name << ": " << s.line;
    // The guard is needed because any_of over an empty list is false, which would fail the cases
    // that make no demand. One matching word is enough, since different cards may answer the same
    // objection.
    if (!c.line_words.empty()) {
      const std::string form = match_form(s.line);
      EXPECT_TRUE(std::any_of(c.line_words.begin(), c.line_words.end(),
                              [&](const std::string& w) { return has_phrase(form, w); }))
          << c.name << ": " << s.line;
    }
    if (c.new_line) {
      for (const auto& said : coached) EXPECT_NE(s.line, said) << c.name;
    }
  }
}

// What the prospect answers to the user's question is read against that question.
TEST(FollowsTheCall, ReadsAnAnswerAgainstTheQuestionItAnswers) {
  // The same kind of answer can tell or object, depending on the question before it, so each case
  // pairs the two.
  struct Case {
    const char* user;
    const char* prospect;
    const char* concern;
  };
  // "about three hundred a year" is plain information after "what are you paying", but with "way
  // too expensive" added it is a price objection. "i guess not" sets price aside because the
  // question asked whether price would still be a problem; the same words after an offer could
  // mean something else.
  const Case cases[] = {
      // Figures given because the user asked for them tell, they do not object.
      {"how many leaks do you get a year", "maybe two three in a wet winter", "none"},
      {"what are you paying for it now", "about three hundred a year", "none"},
      // Unless the words object as well.
      {"what are you paying for it now", "about three hundred and that's way too expensive already", "price"},
      // "No" to "would price still be the sticking point?" sets price aside.
      {"if it paid for itself quickly would price still be the sticking point", "hmm i guess not", "none"},
      {"if it paid for itself quickly would price still be the sticking point", "yeah it's still too expensive",
       "price"},
  };
  for (const auto& c : cases) {
    Said s = coach({{"user", "hi this is luis with ridgeback roofing"},
                    {"prospect", "okay"},
                    {"user", c.user},
                    {"prospect", c.prospect}});
    // Looks at the last turn's own category rather than the meta's concern, which can still name
    // an earlier objection that is open.
    EXPECT_EQ(to_text(s.reading.turn.category), c.concern) << c.prospect << " → " << s.line;
  }
  // The prospect inviting the visit books it.
  Said invited = coach({{"user", "hi this is luis with ridgeback roofing we do free roof inspections"},
                        {"prospect", "okay that's fair can you come by saturday morning"}});
  EXPECT_TRUE(names_a_day(invited.line)) << invited.line;
}

// Agreeing to a time and asking about the visit in one breath agrees; what follows confirms, never books.
TEST(FollowsTheCall, AYesWithAQuestionAboutTheVisitAgreesToIt) {
  // The prospect speaks twice in a row. The yes comes first and names just the hour, so the day
  // has to come from the user's "thursday at two", and the question after it must not hide the
  // agreement.
  std::vector<TranscriptLine> call = {{"user", "hi this is luis with ridgeback roofing we do free roof inspections"},
                                      {"prospect", "okay"},
                                      {"user", "how about thursday at two"},
                                      {"prospect", "two is fine"},
                                      {"prospect", "do i need to be home for it"}};
  Said asked = coach(call);
  EXPECT_TRUE(asked.reading.call.agreed) << asked.line;
  // The question still gets its answer. Agreement alone would call for a confirmation, which would
  // leave the prospect without one.
  EXPECT_NE(asked.line.find("there"), std::string::npos) << asked.line;
  call.push_back({"user", asked.line});
  call.push_back({"prospect", "okay that sounds good send me the details"});
  Said after = coach(call);
  EXPECT_EQ(after.line.find("What day"), std::string::npos) << after.line;
  EXPECT_EQ(after.line.find("Does "), std::string::npos) << after.line;
  // Compared in full this time: "send me the details" names no channel, so nothing may follow the
  // time.
  EXPECT_EQ(after.meta["agreed"], "Thursday at two") << after.line;
}

// Names and order of the keys are both fixed here. A new member, or an agreed that is present but
// empty before any agreement, makes the first comparison fail.
TEST(FollowsTheCall, TheCueMetaKeepsItsMembersAndAddsAgreedOnlyOnceAgreed) {
  Said before = coach({{"user", "hi this is luis with ridgeback roofing"}, {"prospect", "how much is it"}});
  std::vector<std::string> keys;
  for (auto& [k, v] : before.meta.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"technique", "concernLevel", "stage", "concern"}));
  // Asked for the price, the line must use the profile's "the inspection is free".
  EXPECT_NE(before.line.find("free"), std::string::npos) << before.line;

  // A new call of two lines, without greeting or pitch. A proposal and a yes are enough to reach
  // the closing stage.
  Said after =
      coach({{"user", "does friday at ten work for the inspection"}, {"prospect", "yeah friday at ten works"}});
  keys.clear();
  for (auto& [k, v] : after.meta.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"technique", "concernLevel", "stage", "concern", "agreed"}));
  EXPECT_EQ(after.meta["agreed"], "Friday at ten");
  EXPECT_EQ(after.meta["stage"], "closing");
}

// The offer in the profile, "roof inspection and repair", has been said almost word for word by
// the user, so a line that opens with it again would repeat the pitch. Another angle on the offer
// is still allowed.
TEST(FollowsTheCall, WhatTheUserAlreadyPitchedIsNotPitchedAgain) {
  Said s = coach({{"user", "hi this is luis with ridgeback roofing we do roof inspection and repair for homeowners"},
                  {"prospect", "okay"},
                  {"user", "we help homeowners catch storm damage early with a free inspection"},
                  {"prospect", "i see"}});
  EXPECT_EQ(s.line.find("We do roof inspection"), std::string::npos) << s.line;
}

// Whole calls as strangers word them: what the line does after the last prospect turn.
TEST(FollowsTheCall, FreshWordingsOfTheLateCallGetTheFittingMove) {
  // A call in which the step is agreed and the user has already said it back. It ends on a user
  // turn, so the first line a case adds is the prospect's reply to that confirmation.
  const std::vector<TranscriptLine> agreed{
      {"user", "hi is this dana"},
      {"prospect", "yes speaking"},
      {"user", "hi dana this is luis with ridgeback roofing we're doing free inspections after the storm"},
      {"prospect", "sure that sounds good"},
      {"user", "how about thursday at two"},
      {"prospect", "thursday at two works"},
      {"user", "great i'll put you down for thursday at two and you'll get a text with the details"},
  };
  // One ending and the move it calls for. With from_agreed false, the case brings its whole call
  // and the shared transcript is not used.
  struct Case {
    const char* name;
    std::vector<TranscriptLine> after;  // lines after `agreed` (empty `base` calls start fresh)
    bool from_agreed;
    std::optional<Move> move;  // none: the call goes on, with no step agreed
  };
  // After the step was said back, the reply decides. New details or another day need saying back
  // again, so Confirm; a bare yes or a goodbye gets Close; a question gets Answer. The calls that
  // start fresh guard against false agreement: "i'm not doing mornings" and "around nine thirty
  // most days" both name times but accept none. Taking leave counts only without a question, so
  // "before i let you go can i ask" keeps the call open.
  const std::vector<Case> cases{
      {"details added after the step was said back are said back too",
       {{"prospect", "and send it to my husband too it's mark at gmail dot com"}},
       true,
       Move::Confirm},
      {"a bare yes to what was said back closes", {{"prospect", "yep sounds good"}}, true, Move::Close},
      {"a goodbye at the end of a turn closes", {{"prospect", "great see you thursday luis"}}, true, Move::Close},
      {"a question about the visit is answered, not read as a concern",
       {{"prospect", "should i bring anybody else from the house"}},
       true,
       Move::Answer},
      {"another day moves the step and is said back",
       {{"prospect", "actually friday at two would be better"}},
       true,
       Move::Confirm},
      {"a time named only to rule it out agrees to nothing",
       {{"user", "hi is this dana"},
        {"prospect", "yes speaking"},
        {"user", "this is luis with ridgeback roofing we have openings tomorrow morning"},
        {"prospect", "i'm not doing mornings"}},
       false,
       std::nullopt},
      {"the hours the prospect is around, asked for, are no agreed time",
       {{"user", "hi is this dana"},
        {"prospect", "yes"},
        {"user", "this is luis with ridgeback roofing what time are you usually home"},
        {"prospect", "i'm here around nine thirty most days"}},
       false,
       std::nullopt},
      {"a third no after two answered objections gets a goodbye",
       {{"user", "hi is this dana"},
        {"prospect", "yes"},
        {"user", "this is luis with ridgeback roofing we do free roof inspections after storms"},
        {"prospect", "we already have a roofer we like"},
        {"user", "that's great a second opinion costs nothing"},
        {"prospect", "honestly i'm really busy right now"},
        {"user", "i understand it takes just a minute"},
        {"prospect", "no thanks i'm not interested please take me off your list"}},
       false,
       Move::Close},
      {"an objection left waiting for a question is let go once the prospect answers at length",
       {{"user", "hi is this dana"},
        {"prospect", "we're really busy right now who is this"},
        {"user", "this is luis with ridgeback roofing who looks after your roof at the moment"},
        {"prospect",
         "nobody really we just call somebody when it leaks which was twice last winter and the ceiling in the "
         "kitchen got stained"}},
       false,
       Move::Dig},
      {"leave taken in a line that still asks is no goodbye",
       {{"user", "hi is this dana"},
        {"prospect", "yes"},
        {"user", "this is luis with ridgeback roofing before i let you go can i ask who does your roof"},
        {"prospect", "sure we use a guy from down the road"}},
       false,
       std::nullopt},
      {"after the user took leave, anything closes",
       {{"user", "hi is this dana"},
        {"prospect", "yes"},
        {"user", "this is luis with ridgeback roofing sorry for the interruption have a good day"},
        {"prospect", "yeah"}},
       false,
       Move::Close},
  };
  for (const auto& c : cases) {
    std::vector<TranscriptLine> call = c.from_agreed ? agreed : std::vector<TranscriptLine>{};
    call.insert(call.end(), c.after.begin(), c.after.end());
    const Said said = coach(call);
    // Moves are compared through to_text, so a failure prints their names.
    if (c.move) {
      EXPECT_EQ(to_text(said.reading.move), to_text(*c.move)) << c.name << ": " << said.line;
    } else {
      EXPECT_FALSE(said.reading.call.agreed) << c.name << ": " << said.line;
      // With no expected move, any move will do except the two that treat the call as settled or
      // over.
      EXPECT_NE(said.reading.move, Move::Confirm) << c.name << ": " << said.line;
      EXPECT_NE(said.reading.move, Move::Close) << c.name << ": " << said.line;
    }
    // Closing, answering a question or changing the day must leave the agreement in place.
    if (c.from_agreed) {
      EXPECT_TRUE(said.reading.call.agreed) << c.name;
    }
  }
}

// Expanding contractions for a formal tone has a trap: in "What's been" the 's stands for "has",
// so a plain swap to "is" gives "What is been". Both that and the unexpanded form are ruled out.
TEST(FollowsTheCall, AFormalSellerNeverSaysWhatIsBeen) {
  Json formal = kRoofer;
  formal["tone"] = "formal";
  // Two complaints, since the coach tends to ask about trouble the prospect mentions, which is
  // where "been" is likely to turn up.
  for (const char* said : {"we're not happy with our roofer, they never show up", "honestly it leaks every spring"}) {
    CoachRequest req{formal, {{"user", "hello this is luis with ridgeback roofing"}, {"prospect", said}}};
    CallReading r = read_call(req);
    const std::string line = coach_line(req, r, Playbook::builtin());
    EXPECT_EQ(line.find("What is been"), std::string::npos) << line;
    EXPECT_EQ(line.find("'s been"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vocaro::services
