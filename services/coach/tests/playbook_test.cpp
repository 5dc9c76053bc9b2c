/*
 * Tests the coaching playbook from its file text to the spoken line. Playbook::parse is given
 * faulty texts and must name the problem, and the built-in playbook must hold enough cards. The
 * rendering tests pass a request through read_call and then coach_line, or call render_line
 * directly, and check the wording. The last group writes real files to a temporary directory and
 * watches which playbook a PlaybookStore hands out as the file is good, bad, missing or changed.
 * Most of those tests give the store an interval of an hour, so that only their own refresh()
 * calls bring in a change.
 */
#include "coach/playbook.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "coach/playbook_store.hpp"

namespace vocaro::services {
namespace {

namespace fs = std::filesystem;

// fields is pasted right after the last member, so it has to bring its own leading comma:
// one_card(R"(,"strength":5)") ends in "line":"Mine.","strength":5}]}.
std::string one_card(std::string_view fields) {
  return std::string(R"({"cards":[{"id":"mine","category":"price","technique":"my-move","line":"Mine.")") +
         std::string(fields) + "}]}";
}

TEST(PlaybookFile, RefusesBadFilesNamingTheProblem) {
  struct Case {
    std::string text;
    std::string problem;
  };
  // The messages are compared whole, with the card's index counted from 0. A repeated id is
  // reported at its second use, cards[1]. The "merge" text has two faults, a wrong mode and an
  // empty list, and the mode is the one that must be reported.
  const std::vector<Case> cases{
      {"{not json", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"cards":[]})", "cards: the list is empty"},
      {R"({"mode":"merge","cards":[]})", "mode: must be \"extend\" or \"replace\""},
      {R"({"cards":[{"id":"a","category":"pricing","technique":"t","line":"x"}]})",
       "cards[0].category: unknown category \"pricing\""},
      {R"({"cards":[{"id":"a","category":"price","technique":"t","line":"Hi {frist}."}]})",
       "cards[0].line: unknown slot {frist}"},
      {R"({"cards":[{"id":"a","category":"price","technique":"t","line":"Hi [from {business}."}]})",
       "cards[0].line: has a '[' without its ']'"},
      {R"({"cards":[{"id":"a","category":"price","technique":"t","line":"Hi {business."}]})",
       "cards[0].line: has a '{' without its '}'"},
      {R"({"cards":[{"id":"a","category":"price","technique":"t","line":"  "}]})", "cards[0].line: is empty"},
      {R"({"cards":[{"id":"a","category":"price","line":"x"}]})", "cards[0].technique: missing"},
      {R"({"cards":[{"category":"price","technique":"t","line":"x"}]})", "cards[0].id: missing"},
      {R"({"cards":[{"id":"a","category":"price","technique":"t","line":"x"},{"id":"a","category":"timing","technique":"t","line":"y"}]})",
       "cards[1].id: \"a\" is used twice"},
      {one_card(R"(,"stage":"haggling")"), "cards[0].stage: unknown value \"haggling\""},
      {one_card(R"(,"signal":["interest",3])"), "cards[0].signal: must be a text or a list of texts"},
      {one_card(R"(,"prefer":{"tone":"sarcastic"})"), "cards[0].prefer.tone: unknown value \"sarcastic\""},
      {one_card(R"(,"prefer":{"experience":"guru"})"), "cards[0].prefer.experience: unknown value \"guru\""},
      {one_card(R"(,"strength":5)"), "cards[0].strength: must be 1, 2 or 3"},
      {one_card(R"(,"move":"dance")"), "cards[0].move: unknown move \"dance\""},
      {one_card(R"(,"move":"dig:price")"), "cards[0].move: unknown move \"dig:price\""},
      {one_card(R"(,"move":"answer:weather")"), "cards[0].move: unknown move \"answer:weather\""},
      {one_card(R"(,"onsite":"yes")"), "cards[0].onsite: must be true or false"},
      {one_card(R"(,"pain":"yes")"), "cards[0].pain: must be true or false"},
      {R"({"acknowledgements":{"cheeky":["Ha."]},"cards":[{"id":"a","category":"price","technique":"t","line":"x"}]})",
       "acknowledgements: unknown tone \"cheeky\""},
  };
  for (const auto& c : cases) {
    auto parsed = Playbook::parse(c.text);
    // Stops here if the text was accepted, since the next line reads an error that only a refused
    // text has.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.problem) << c.text;
  }
  // Shows that the base card of one_card is accepted, so the refusals above come from the added
  // fields. Here stage is a list and signal a single text; both forms are allowed.
  EXPECT_TRUE(Playbook::parse(
      one_card(R"(,"stage":["objection"],"signal":"neutral","prefer":{"tone":"direct"},"strength":2)")));
}

TEST(PlaybookFile, TheBuiltInPlaybookCoversEveryCategoryWithSeveralCards) {
  const auto& p = Playbook::builtin();
  ASSERT_GE(p.cards().size(), 40u);
  for (const char* category : {"none", "price", "timing", "current provider", "not the decision maker", "no need",
                               "trust", "brush-off", "wants the price"}) {
    // The result is dereferenced directly, so each name in the list has to be one that
    // category_from_text knows.
    auto c = *category_from_text(category);
    auto n = std::count_if(p.cards().begin(), p.cards().end(), [&](const Card& card) { return card.category == c; });
    // Three cards in each of the nine categories make only 27, so the floor of 40 above asks for
    // more than this one does.
    EXPECT_GE(n, 3) << category;
  }
}

// Every situation the reader can produce, with profiles missing members, renders a clean line.
TEST(LineRendering, MissingProfileMembersLeaveNoHolesOrDoubleBlanks) {
  // A member can be absent, an empty text or, like target, an empty object; all three must render
  // as if nothing were known. The last profile is filled in, so the same checks also run on lines
  // with real values.
  const std::vector<Json> profiles{
      Json::object(),
      Json::parse(R"({"firstName": "Sam"})"),
      Json::parse(R"({"businessName": "Acme Roofing", "offer": {"productType": ""}, "target": {}})"),
      Json::parse(
          R"({"firstName": "", "offer": {"pricePoint": "$8,000"}, "tone": "formal", "experienceLevel": "experienced"})"),
      Json::parse(
          R"({"firstName": "Sam", "businessName": "Acme Roofing", "offer": {"productType": "Roof repairs", "pricePoint": "$8,000"},
                      "target": {"industry": "homeowners"}, "tone": "direct", "goals": "A booked inspection", "challenges": ["price"]})"),
  };
  // Apart from the empty call, each ends with the prospect speaking, and that last line is the
  // situation to be answered. Earlier lines are there where the answer depends on them, as with
  // "What do you mean?" after a pitch.
  const std::vector<std::vector<TranscriptLine>> calls{
      {},
      {{"prospect", "Hello?"}},
      {{"user", "Hi, this is Sam."}, {"prospect", "Yeah, speaking."}},
      {{"prospect", "Who's this?"}},
      {{"user", "Hi, this is Sam."}, {"prospect", "What's this about?"}},
      {{"prospect", "Sure, go ahead."}, {"user", "How do you handle it today?"}, {"prospect", "We just call someone."}},
      {{"prospect", "We're not happy with our current provider."}},
      {{"prospect", "Interesting, tell me more."}},
      {{"prospect", "Interesting, tell me more."}, {"user", "We help."}, {"prospect", "What do you mean?"}},
      {{"prospect", "How much is it?"}},
      {{"prospect", "Sounds good, what's the next step?"}},
      {{"prospect", "Sounds good, what's the next step?"}, {"user", "Great."}, {"prospect", "How much will it be?"}},
      {{"prospect", "That's way too expensive."}},
      {{"prospect", "Maybe next month."}},
      {{"prospect", "I'm busy."}},
      {{"prospect", "We already use SunPower."}},
      {{"prospect", "We already have someone."}},
      {{"prospect", "I'd have to ask my wife."}},
      {{"prospect", "Not my decision."}},
      {{"prospect", "We're all set."}},
      {{"prospect", "How did you get my number?"}},
      {{"prospect", "Is this a scam?"}},
      {{"prospect", "Not interested."}},
      {{"prospect", "Take me off your list."}},
  };
  for (const auto& profile : profiles) {
    for (const auto& lines : calls) {
      // Each situation a few times over, so every card that rotates in is rendered.
      for (int again = 0; again < 4; ++again) {
        // Puts `again` earlier copies in front of the situation, each closed by a user line, and
        // the situation itself last. With again = 2, {"Hello?"} becomes Hello?, Okay., Hello?,
        // Okay., Hello?. The empty call becomes a transcript of "Okay." lines alone.
        std::vector<TranscriptLine> t;
        for (int k = 0; k < again; ++k) {
          t.insert(t.end(), lines.begin(), lines.end());
          t.push_back({"user", "Okay."});
        }
        t.insert(t.end(), lines.begin(), lines.end());
        CoachRequest req{profile, t};
        CallReading r = read_call(req);
        // This call also sets r.technique to that of the chosen card, which is why r is not const
        // and the technique is checked only afterwards.
        const std::string line = coach_line(req, r, Playbook::builtin());
        // The empty call has no last line to take, and back() on an empty vector is undefined.
        const std::string where = profile.dump() + " / " + (lines.empty() ? std::string("(start)") : lines.back().text);
        EXPECT_FALSE(line.empty()) << where;
        EXPECT_FALSE(r.technique.empty()) << where;
        // Braces and brackets would be template marks left unrendered. The others are the traces
        // of a slot that came out empty, such as "from ." where a business name is missing.
        for (const char* bad :
             {"{", "}", "[", "]", "  ", " ,", " .", " ?", "..", ",.", "with .", "from .", "invest .", " a ."}) {
          EXPECT_EQ(line.find(bad), std::string::npos) << "\"" << bad << "\" in: " << line << "\n" << where;
        }
        // The cast is needed because isupper is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(line[0]))) << line;
        EXPECT_TRUE(line.back() == '?' || line.back() == '.') << line;
      }
    }
  }
}

TEST(LineRendering, OptionalPartsAndFallbacks) {
  // Three states are set up: firstName and buyers have a value, business is present but empty, and
  // offer and price are absent.
  std::map<std::string, std::string, std::less<>> slots{{"firstName", "Sam"}, {"business", ""}, {"buyers", "dentists"}};
  // The empty business drops the whole bracketed part with its leading blank, so no gap is left
  // before the full stop.
  EXPECT_EQ(render_line("Hi, this is {firstName}[ from {business}]. We help {buyers}.", slots),
            "Hi, this is Sam. We help dentists.");
  // offer is absent, so the text after | is used. The blanks before the comma and the question
  // mark go, and the first letter is raised.
  EXPECT_EQ(render_line("we help {offer|teams like yours} , ok ?", slots), "We help teams like yours, ok?");
  // A slot without a value, a fallback or brackets around it makes the whole line unusable, rather
  // than leaving a hole in it.
  EXPECT_EQ(render_line("It's {price}.", slots), std::nullopt);
  // The letter after each sentence end is raised as well, not just the first of the line.
  EXPECT_EQ(render_line("fine. sure? yes! {firstName}", slots), "Fine. Sure? Yes! Sam");
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// directory and edits_ at 0. The file does not exist until a test calls write().
class PlaybookFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's files.
    dir_ = fs::temp_directory_path() / ("vocaro-playbook-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = dir_ / "playbook.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Written beside and renamed into place, as an editor saves.
  void write(const std::string& text) {
    auto tmp = dir_ / "playbook.json.tmp";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is renamed.
    std::ofstream(tmp) << text;
    fs::rename(tmp, path_);
    // A new modification time even when the clock is coarse.
    fs::last_write_time(path_, fs::last_write_time(path_) + std::chrono::seconds(++edits_));
  }
  fs::path dir_, path_;
  // Counts the writes and is added to the file time in seconds. Two writes stamped with the same
  // time T end up at T+1 and T+2; a constant second would leave them equal.
  int edits_ = 0;
};

// The slot has a fallback, but price_line sends a firstName, so the expected text ends in "Sam"
// and not "friend".
const std::string kMyPriceCard =
    R"({"cards":[{"id":"price-payback","category":"price","stage":"objection","technique":"my-reframe","line":"My own price line, {firstName|friend}."}]})";

// Answers one fixed price objection from the given playbook, so a change in the result comes from
// the playbook alone. technique, if given, receives the technique that coach_line recorded.
std::string price_line(const Playbook& p, std::string* technique = nullptr) {
  CoachRequest req{Json::parse(R"({"firstName":"Sam"})"), {{"prospect", "That's too expensive."}}};
  CallReading r = read_call(req);
  std::string line = coach_line(req, r, p);
  if (technique) *technique = r.technique;
  return line;
}

TEST_F(PlaybookFiles, AGoodFileExtendsABadOneIsRefusedAndTheLastGoodOneStays) {
  write(kMyPriceCard);
  // The constructor already reads the file, so the first write has to come before it; the next
  // line sees the user's card without a refresh().
  PlaybookStore store(path_, std::chrono::hours(1));  // no watcher ticks: the test drives refresh()
  EXPECT_EQ(price_line(*store.current()), "My own price line, Sam.");
  // Extending: the other cards are still there.
  EXPECT_GT(store.current()->cards().size(), Playbook::builtin().cards().size() - 1);

  write(R"({"cards":[{"id":"x","category":"price","technique":"t","line":"Hi {frist}."}]})");
  ::testing::internal::CaptureStderr();
  // refresh() answers true only when a new playbook was taken up, so a refused file gives false
  // although it was read.
  EXPECT_FALSE(store.refresh());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("playbook " + path_.string() + " refused: cards[0].line: unknown slot {frist}"), std::string::npos)
      << log;
  EXPECT_EQ(price_line(*store.current()), "My own price line, Sam.");
  EXPECT_FALSE(store.refresh()) << "a refused file is not read again until it changes";

  write(
      R"({"cards":[{"id":"price-payback","category":"price","stage":"objection","technique":"t","line":"Second version."}]})");
  // A refusal does not block the file for good: the next changed version is read and taken up.
  EXPECT_TRUE(store.refresh());
  EXPECT_EQ(price_line(*store.current()), "Second version.");
}

TEST_F(PlaybookFiles, AFileThatIsBadFromTheStartLeavesTheBuiltInPlaybook) {
  write("{\"cards\": [");
  ::testing::internal::CaptureStderr();
  // Built while stderr is captured, because the refusal is logged from within the constructor.
  PlaybookStore store(path_, std::chrono::hours(1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("refused: not valid JSON"), std::string::npos) << log;
  // Compared with the built-in playbook's own answer and not a fixed text, so its wording can
  // change without breaking this test.
  EXPECT_EQ(price_line(*store.current()), price_line(Playbook::builtin()));
}

TEST_F(PlaybookFiles, ReplaceModeUsesOnlyTheUsersCardsWhereOneFits) {
  write(R"({"mode":"replace","cards":[{"id":"p","category":"price","technique":"mine","line":"Only mine."}]})");
  PlaybookStore store(path_, std::chrono::hours(1));
  std::string technique;
  EXPECT_EQ(price_line(*store.current(), &technique), "Only mine.");
  EXPECT_EQ(technique, "mine");
  // Situations the file leaves out still get the built-in lines.
  CoachRequest timing{Json::object(), {{"prospect", "I'm in a meeting."}}};
  CallReading r = read_call(timing);
  EXPECT_FALSE(coach_line(timing, r, *store.current()).empty());
  EXPECT_NE(r.technique, "mine");
}

TEST_F(PlaybookFiles, TheWatcherTakesUpAChangedFile) {
  write(kMyPriceCard);
  PlaybookStore store(path_, std::chrono::milliseconds(20));
  // Written after the store has read the first version, and refresh() is never called here, so
  // only the store's own 20 ms check can bring this text in.
  write(
      R"({"cards":[{"id":"price-payback","category":"price","stage":"objection","technique":"t","line":"Edited while running."}]})");
  // The limit is for slow machines: the loop ends as soon as the new line shows. If it never does,
  // the check after the loop fails and prints the old line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (price_line(*store.current()) != "Edited while running." && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(price_line(*store.current()), "Edited while running.");
}

TEST_F(PlaybookFiles, AMissingFileIsReportedOnceAndPickedUpWhenItAppears) {
  ::testing::internal::CaptureStderr();
  PlaybookStore store(path_, std::chrono::hours(1));
  EXPECT_FALSE(store.refresh());
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Both the constructor and the refresh() above find no file, yet one line of log is expected, so
  // the second look has to stay silent.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("not readable"), std::string::npos) << log;
  write(kMyPriceCard);
  EXPECT_TRUE(store.refresh());
  EXPECT_EQ(price_line(*store.current()), "My own price line, Sam.");
}

}  // namespace
}  // namespace vocaro::services
