#pragma once
// The built-in coach: reads the call so far (what each prospect turn means, the stage the call has
// reached, how resistant the prospect is) and picks the next line from a playbook. Kinds are enums here
// and become the cue meta's texts only at the edge (`cue_meta`). Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro::services {

class Playbook;

struct TranscriptLine {
  std::string speaker;  // "user" or "prospect"
  std::string text;
};

struct CoachRequest {
  Json profile = Json::object();
  std::vector<TranscriptLine> transcript;
};

// Reads a coaching request body: `profile` (object, may be missing members) and `transcript`.
Expected<CoachRequest> parse_coach_request(const Json& body);

// What a prospect's turn objects to; `None` when it objects to nothing.
enum class Category { None, Price, Timing, CurrentProvider, NotDecisionMaker, NoNeed, Trust, BrushOff, WantsPrice };
// What the turn does for the sale, apart from any concern.
enum class Signal { Neutral, Interest, ReadyToClose, Question };
enum class Stage { Opening, Discovery, Pitch, Objection, Closing };
enum class ConcernLevel { Low, Medium, High };
// What a turn does, as the learnt reader sees it, and which question it asks.
enum class Act { Answer, Objection, Question, Agree, Book, Interest, Pain, SmallTalk };
enum class Ask { None, Price, About, Time, Who, Duration, Presence, Other };
// What the next line does for the call.
enum class Move { Open, Introduce, Discover, Pitch, Dig, Handle, Answer, Book, Confirm, Close };

// The cue meta's texts: "none", "price", "timing", "current provider", "not the decision maker", "no need",
// "trust", "brush-off", "wants the price"; "neutral", "interest", "ready to close", "question"; …
std::string_view to_text(Category c);
std::string_view to_text(Signal s);
std::string_view to_text(Stage s);
std::string_view to_text(ConcernLevel l);
std::optional<Category> category_from_text(std::string_view text);
std::optional<Signal> signal_from_text(std::string_view text);
std::optional<Stage> stage_from_text(std::string_view text);
// "objection", "question", …; "price", "about", "time", "who", "duration", "presence", "other";
// "open", "introduce", "discover", "pitch", "dig", "handle", "answer", "book", "confirm", "close".
std::string_view to_text(Act a);
std::string_view to_text(Ask a);
std::string_view to_text(Move m);
std::optional<Move> move_from_text(std::string_view text);
std::optional<Ask> ask_from_text(std::string_view text);

// True for the categories that push back on the call (every one but `None` and `WantsPrice`).
bool is_objection(Category c);

// One prospect turn, read in the light of the user's line before it (may be empty).
struct TurnReading {
  Category category = Category::None;
  Signal signal = Signal::Neutral;
  int strength = 0;  // 0 none, 1 an objection, 2 a stressed one ("way too expensive"), 3 a hostile one ("stop calling")
  bool pain = false;               // unhappy with how things are today ("not happy with our roofer")
  bool offer_interest = false;     // asks about the offer itself ("tell me more", "how does it work")
  bool agrees = false;             // says yes to what the user proposed or asked
  bool accepts_next_step = false;  // says yes to a next step at a proposed time ("Thursday works")
  bool small_talk = false;         // only greetings, "speaking", "who's this"
  std::string competitor;          // a provider named by the prospect ("SunPower")
  std::string their_words;         // the words the concern was heard in, turned to the second person ("your wife")
  std::string their_time;          // when the prospect put it off to ("next month")
  Act act = Act::Answer;
  Ask ask = Ask::None;            // the question the turn asks, if any
  bool plain_ask = false;         // asked in unmistakable words ("how much is it?"), not inferred
  std::string named_time;         // a day or hour the turn names ("Friday after three")
  double confidence = 0;          // the model's probability for `category`
  double pain_likelihood = 0;     // the model's probability that the turn tells of a problem
  bool phrase_objection = false;  // the phrase table heard an objection in it, whatever the model read
  // A hostile phrase, or a negation the phrases read ("not the money, the hassle"), set `category`.
  bool phrase_decided = false;
};

TurnReading read_turn(std::string_view prospect_text, std::string_view previous_user_text = {});

// A question named by its words where they are unmistakable ("how long does it take" → Duration).
Ask ask_in(std::string_view text);

// A clause asks for a yes or a no by its word order ("do I need to prep anything", "should I bring someone")
// or a closing tag ("… on the card, right").
bool asks_yes_no(std::string_view text);

// The day and hour a text names, as said ("Friday at three thirty", "Tuesday morning"); empty when none.
std::string time_phrase(std::string_view text);

// One objection over the call: raised, answered by the user, and handled once the prospect moved on.
struct Objection {
  Category category = Category::None;
  std::string their_words;  // as last raised, turned to the second person ("too expensive")
  std::string competitor;   // for a current provider, the one named
  int strength = 1;
  int raised = 1;                    // times the prospect raised it
  bool answered = false;             // the user has spoken to it since it was last raised
  bool handled = false;              // answered and the prospect moved on, or the prospect said it is fine
  std::vector<std::string> answers;  // what the user said to it each time, oldest first
};

// What the call has settled so far, from the whole transcript.
struct CallState {
  std::vector<Ask> open_asks;     // the prospect's questions the user has not answered yet, oldest first
  bool discovered = false;        // the user asked about the prospect's situation
  bool pitched = false;           // the user said what the offer does
  std::string proposed_time;      // the time the user's last line proposed ("Thursday at two")
  bool booking_offered = false;   // the user has put a time forward or asked when
  bool agreed = false;            // a next step is agreed
  std::string agreed_time;        // when ("Thursday at two"); may be empty
  std::string channel;            // how details go out once agreed: "text", "email"
  bool confirmed = false;         // the user has repeated the agreed step back
  int objections = 0;             // objections raised in the call
  std::vector<Objection> raised;  // each objection once, by the time it was last raised, oldest first
  bool declined = false;          // the prospect has said no for good
  // "Thursday at two, details by text"; empty until agreed.
  std::string agreed_text() const;
  // The newest objection not handled yet, or null.
  const Objection* open_objection() const;
};

struct CallReading {
  TurnReading turn;  // the prospect's words since the user last spoke
  CallState call;
  Move move = Move::Open;  // filled by `coach_line`
  Stage stage = Stage::Opening;
  ConcernLevel level = ConcernLevel::Low;
  bool call_start = true;   // nothing has been said yet
  bool introduced = false;  // the user has said who they are
  int repeats = 0;          // earlier prospect turns in the same situation (category, stage)
  std::string technique;    // filled by `coach_line` from the chosen card
};

CallReading read_call(const CoachRequest& request);

// "current provider: SunPower", "price", "none", …
std::string concern_text(const CallReading& reading);

// The line to say (no marker), from `playbook`; sets `reading.technique` to the chosen card's.
std::string coach_line(const CoachRequest& request, CallReading& reading, const Playbook& playbook);

// {"technique","concernLevel","stage","concern"} in that order, and "agreed" once a next step is agreed.
OrderedJson cue_meta(const CallReading& reading);

inline constexpr const char* kCueMarker = "<<<CUE>>>";

}  // namespace vocaro::services
