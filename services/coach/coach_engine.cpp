#include "coach/coach_engine.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "coach/call_state.hpp"
#include "coach/playbook.hpp"
#include "coach/text_util.hpp"

namespace vocaro::services {
namespace {

// Read in both directions, by `to_text` and by `category_from_text`, so a value without a row
// would turn into an empty text and could not be read back. The size must equal the number of
// rows: a larger one leaves rows of `None` with an empty text, and an empty string would then
// parse as `None`.
constexpr std::array<std::pair<Category, std::string_view>, 9> kCategoryTexts{{
    {Category::None, "none"},
    {Category::Price, "price"},
    {Category::Timing, "timing"},
    {Category::CurrentProvider, "current provider"},
    {Category::NotDecisionMaker, "not the decision maker"},
    {Category::NoNeed, "no need"},
    {Category::Trust, "trust"},
    {Category::BrushOff, "brush-off"},
    {Category::WantsPrice, "wants the price"},
}};
constexpr std::array<std::pair<Signal, std::string_view>, 4> kSignalTexts{{{Signal::Neutral, "neutral"},
                                                                           {Signal::Interest, "interest"},
                                                                           {Signal::ReadyToClose, "ready to close"},
                                                                           {Signal::Question, "question"}}};
constexpr std::array<std::pair<Stage, std::string_view>, 5> kStageTexts{{{Stage::Opening, "opening"},
                                                                         {Stage::Discovery, "discovery"},
                                                                         {Stage::Pitch, "pitch"},
                                                                         {Stage::Objection, "objection"},
                                                                         {Stage::Closing, "closing"}}};

// Finds the first row with the value and returns an empty view if there is none. The views refer
// to string literals, so callers may keep them.
template <class E, std::size_t K>
std::string_view text_of(const std::array<std::pair<E, std::string_view>, K>& table, E value) {
  for (auto& [v, t] : table) {
    if (v == value) return t;
  }
  return {};
}

// Compares exactly, case included. An unknown text gives `nullopt`, which callers can tell apart
// from the valid category "none".
template <class E, std::size_t K>
std::optional<E> value_of(const std::array<std::pair<E, std::string_view>, K>& table, std::string_view text) {
  for (auto& [v, t] : table) {
    if (t == text) return v;
  }
  return std::nullopt;
}

// Each request carries the whole call, so all but its newest turns were read for the request before: a
// bounded cache of readings keeps a long call's request cheap. Any thread.
TurnReading read_turn_once(const std::string& prospect, const std::string& user_before) {
  static std::mutex mutex;
  static std::unordered_map<std::string, TurnReading> readings;
  static std::deque<std::string> order;  // oldest first
  constexpr std::size_t kCapacity = 4096;
  std::string key = prospect;
  key += '\x1f';
  key += user_before;
  {
    std::lock_guard lock(mutex);
    if (auto it = readings.find(key); it != readings.end()) return it->second;
  }
  TurnReading reading = read_turn(prospect, user_before);
  std::lock_guard lock(mutex);
  if (readings.emplace(key, reading).second) {
    order.push_back(std::move(key));
    if (order.size() > kCapacity) {
      readings.erase(order.front());
      order.pop_front();
    }
  }
  return reading;
}

// Consecutive lines of one speaker are one turn (the app commits a long turn in pieces).
struct Turn {
  bool prospect;
  std::string text;
};

// Blank lines are dropped before speakers are compared, so an empty user line between "we're" and
// "busy" still leaves one prospect turn, "we're busy". A speaker other than "prospect" counts as
// the user.
std::vector<Turn> turns_of(const std::vector<TranscriptLine>& lines) {
  std::vector<Turn> turns;
  for (const auto& line : lines) {
    const bool prospect = line.speaker == "prospect";
    std::string text = trim(line.text);
    if (text.empty()) continue;
    if (!turns.empty() && turns.back().prospect == prospect) {
      turns.back().text += " " + text;
    } else {
      turns.push_back({prospect, std::move(text)});
    }
  }
  return turns;
}

// The seller's name, business and offer in match form, worked out once per request.
struct SellerForms {
  // Either may be empty when the seller has not filled it in; `introduces` skips empty ones.
  std::string first_name, business;
  std::vector<std::string> offer_words;  // words of the offer that are not also the business's name
};

SellerForms seller_forms(const SellerSlots& seller) {
  // `at` throws on a missing key, so the slots must hold these names even when their values are
  // empty.
  SellerForms f{match_form(seller.slots.at("firstName")), match_form(seller.slots.at("business")), {}};
  const std::string offer = match_form(seller.slots.at("offer"));
  for (std::size_t pos = 0; pos < offer.size();) {
    auto blank = offer.find(' ', pos);
    std::string word = offer.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
    // Short words such as "for" would make almost any sentence a pitch. With the business
    // "brightline solar" and the offer "solar panels for homes", "panels" and "homes" remain.
    if (word.size() > 3 && !has_phrase(f.business, word)) f.offer_words.push_back(std::move(word));
    // Without this exit `npos + 1` would wrap to 0 and the loop would start over for ever.
    if (blank == std::string::npos) break;
    pos = blank + 1;
  }
  return f;
}

// The phrases are in match form, hence "my names" for "my name's". Failing those, the seller's
// first name or business in the line is enough.
bool introduces(std::string_view user_form, const SellerForms& seller) {
  for (std::string_view p :
       {"this is", "my name is", "my names", "calling from", "im with", "calling with", "i work with", "here from"}) {
    if (has_phrase(user_form, p)) return true;
  }
  for (const std::string* form : {&seller.first_name, &seller.business}) {
    if (!form->empty() && has_phrase(user_form, *form)) return true;
  }
  return false;
}

// One stock phrase or a single word of the offer is enough. `read_call` asks this of each user
// turn afresh, so only the latest one counts as a pitch.
bool pitches(std::string_view user_form, const SellerForms& seller) {
  for (std::string_view p : {"we help", "we work with", "what we do", "we offer", "we install", "our service",
                             "we specialize", "we specialise", "we provide", "we make", "we do"}) {
    if (has_phrase(user_form, p)) return true;
  }
  // Words of the offer that are not also the business's name ("solar" in "Brightline Solar").
  for (const auto& word : seller.offer_words) {
    if (has_phrase(user_form, word)) return true;
  }
  return false;
}

// Gives the stage after a prospect turn. The order of the checks is the priority: an objection
// beats readiness, and readiness beats a question about price. The switch sees only turns that are
// none of these.
Stage next_stage(Stage stage, const TurnReading& t, bool user_pitched) {
  if (is_objection(t.category)) return Stage::Objection;
  if (t.signal == Signal::ReadyToClose) return Stage::Closing;
  // A price question moves the call to the pitch from everywhere but closing, where going back
  // would undo progress.
  if (t.category == Category::WantsPrice) return stage == Stage::Closing ? Stage::Closing : Stage::Pitch;
  switch (stage) {
    case Stage::Opening:
      // "Hello" keeps the call in its opening, while small talk that also says yes to the user's
      // question moves it on to discovery.
      if (t.small_talk && !t.agrees) return Stage::Opening;
      if (t.offer_interest || (user_pitched && t.signal == Signal::Interest)) return Stage::Pitch;
      return Stage::Discovery;
    case Stage::Discovery:
      // Pain told during discovery is an answer worth exploring, so general warmth with pain does
      // not start the pitch. Interest in the offer itself does, with or without pain.
      if (t.offer_interest || (user_pitched && t.signal == Signal::Interest && !t.pain)) return Stage::Pitch;
      return Stage::Discovery;
    case Stage::Objection:
      // Handled: the user answered and the prospect moved on without a new objection.
      return Stage::Discovery;
    case Stage::Pitch:
    case Stage::Closing: return stage;
  }
  return stage;
}

// Shared distinct words divided by the size of the larger set, from 0 to 1; order and repeats do
// not matter. "can we talk thursday" against "can we talk friday" gives 3 / 4 = 0.75. Dividing by
// the larger set keeps a short line from matching a long one that merely contains it.
double overlap(std::string_view a, std::string_view b) {
  auto words = [](std::string_view text) {
    std::set<std::string> out;
    const std::string form = match_form(text);
    std::size_t pos = 0;
    while (pos < form.size()) {
      auto blank = form.find(' ', pos);
      out.insert(form.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos));
      if (blank == std::string::npos) break;
      pos = blank + 1;
    }
    return out;
  };
  auto x = words(a), y = words(b);
  if (x.empty() || y.empty()) return 0;
  std::size_t common = 0;
  for (const auto& w : x) common += y.count(w);
  return static_cast<double>(common) / static_cast<double>(std::max(x.size(), y.size()));
}

template <class T>
bool contains(const std::vector<T>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

struct Choice {
  // Points into the card list the choice was made from, so that playbook must outlive the choice.
  const Card* card;
  int score;
  std::string line;
};

// The kind of card wanted: one made for a move of the call, or (no move) one for the concern and stage.
struct Want {
  std::optional<Move> move;
  Ask ask = Ask::None;
  bool agreed = false;
  bool onsite = false;
};

std::vector<Choice> eligible(const std::vector<Card>& cards, const CallReading& r, const SellerSlots& seller,
                             const std::map<std::string, std::string, std::less<>>& slots, const Want& want) {
  std::vector<Choice> out;
  for (const auto& card : cards) {
    if (want.move) {
      if (card.move != want.move) continue;
      if (card.answers && *card.answers != want.ask) continue;
      if (card.agreed && *card.agreed != want.agreed) continue;
      if (card.onsite && *card.onsite != want.onsite) continue;
    } else {
      if (card.move) continue;
      if (card.category != r.turn.category) continue;
      if (!card.stages.empty() && !contains(card.stages, r.stage)) continue;
      if (!card.signals.empty() && !contains(card.signals, r.turn.signal)) continue;
      if (card.call_start && *card.call_start != r.call_start) continue;
      if (card.pain && *card.pain != r.turn.pain) continue;
      if (card.introduced && *card.introduced != r.introduced) continue;
      if (card.hard && *card.hard != (r.turn.strength >= 3)) continue;
      if (card.agreed && *card.agreed != r.turn.accepts_next_step) continue;
    }
    if (card.fixed_times && !slots.at("availability").empty()) continue;
    auto line = render_line(card.line, slots);
    if (!line) continue;
    int score = 0;
    // A line that uses more of what the seller told us reads as theirs.
    for (const char* slot : {"firstName", "business", "offer", "price", "buyers", "competitor", "nextStep", "agreed",
                             "channel", "theirDay", "availability"}) {
      if (card.line.find(std::string("{") + slot) != std::string::npos && !slots.at(slot).empty()) ++score;
    }
    if (!card.stages.empty()) score += 4;
    if (!card.signals.empty()) score += 3;
    if (card.call_start || card.pain || card.introduced || card.hard || card.agreed) score += 2;
    // Answering in the prospect's own words shows they were heard.
    for (const char* slot : {"theirWords", "theirTime"}) {
      if (card.line.find(std::string("{") + slot) != std::string::npos && !slots.at(slot).empty()) ++score;
    }
    if (card.own) score += 3;
    if (seller.experience && !card.experience.empty()) score += contains(card.experience, *seller.experience) ? 2 : -1;
    for (std::size_t i = 0; i < seller.tones.size(); ++i) {
      if (contains(card.tones, seller.tones[i])) score += i == 0 ? 3 : 1;
    }
    // Where the seller struggles, the firmest cards lead; elsewhere the gentlest.
    if (is_objection(card.category) && contains(seller.hard_categories, card.category)) {
      score += card.strength * 2;
    } else {
      score -= card.strength - 1;
    }
    if (contains(seller.hard_stages, r.stage)) score += card.strength;
    out.push_back({&card, score, std::move(*line)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Choice& a, const Choice& b) { return a.score > b.score; });
  return out;
}

// The user asks about the prospect's situation ("how do they get approved right now?"), not for a moment
// of their time or for a meeting.
bool asks_about_them(std::string_view user_form) {
  for (std::string_view p : {"a minute", "a second", "two minutes", "thirty seconds", "catch you", "bad time",
                             "good time", "how are you today", "how are you doing", "hows your day", "does that work",
                             "would that work", "work for you", "works for you", "how about", "what about"}) {
    if (has_phrase(user_form, p)) return false;
  }
  for (std::string_view p : {"how", "hows", "what", "whats", "who", "whos", "which", "do you", "does", "did", "are you",
                             "is that", "is it", "have you", "has it", "do they", "are they", "were you", "was it"}) {
    if (has_phrase(user_form, p)) return true;
  }
  return false;
}

// The user asked when ("when are you both usually at the office?", "what day suits you?").
bool asks_when(std::string_view user_form) {
  for (std::string_view p : {"when are you", "when is", "when would", "when works", "when can", "when could",
                             "when do you", "what time", "what day", "which day", "works better", "work for you",
                             "good for you", "best for you", "suit you", "suits you"}) {
    if (has_phrase(user_form, p)) return true;
  }
  return false;
}

// The user puts a time forward ("how about Thursday at two?", "we have openings Thursday or Friday").
bool proposes(std::string_view user_form) {
  for (std::string_view p :
       {"how about", "what about", "hows",   "how is",   "could",    "can you",      "are you free", "does",
        "would",     "work",       "works",  "openings", "opening",  "available",    "free",         "i can",
        "we can",    "could we",   "can we", "lets",     "or",       "put you down", "i have",       "we have",
        "shall",     "should",     "pencil", "book",     "come out", "swing by"}) {
    if (has_phrase(user_form, p)) return true;
  }
  return false;
}

bool has_hour(std::string_view time) {
  const std::string form = match_form(time);
  return has_phrase(form, "at") || has_phrase(form, "after") || has_phrase(form, "before") ||
         has_phrase(form, "around") || has_phrase(form, "by");
}

bool has_day(std::string_view time) {
  if (names_date(time)) return true;
  const std::string form = match_form(time);
  for (std::string_view d : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "tomorrow",
                             "today", "tonight", "next week"}) {
    if (has_phrase(form, d)) return true;
  }
  return false;
}

// Two times on the same day ("Friday afternoon after three", "Friday at three thirty").
bool same_day(std::string_view a, std::string_view b) {
  const std::string x = match_form(a), y = match_form(b);
  auto day = [](const std::string& form) {
    if (form.starts_with("the "))
      return form.substr(0, form.find(" at ") == std::string::npos ? form.size() : form.find(" at "));
    return form.substr(0, form.find(' '));
  };
  return day(x) == day(y);
}

// The first `n` words of a match form, and the words after them.
std::string first_words(std::string_view form, int n) {
  std::size_t end = 0;
  for (int seen = 0; end < form.size() && seen < n; ++end) seen += form[end] == ' ' ? 1 : 0;
  return trim(form.substr(0, end));
}

std::string after_words(std::string_view form, int n) {
  const std::string head = first_words(form, n);
  return head.size() < form.size() ? trim(form.substr(head.size())) : std::string{};
}

// A turn that gives a number: a short one ("the seventh usually", "maybe one fifty"), or a longer one that
// leads with it ("probably half, maybe more in the busy season, we just lose track").
bool is_figures_answer(std::string_view form) {
  std::size_t words = 1;
  for (char ch : form) words += ch == ' ' ? 1 : 0;
  if (words > 30) return false;
  if (words > 12) return is_figures_answer(first_words(form, 6));
  if (std::any_of(form.begin(), form.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return true;
  if (has_phrase(form, "a few") || has_phrase(form, "a week") || has_phrase(form, "a month")) return true;
  for (std::string_view w :
       {"one",    "two",     "three",    "four",   "five",   "six",    "seven", "eight",   "nine",    "ten",
        "eleven", "twelve",  "fifteen",  "twenty", "thirty", "forty",  "fifty", "sixty",   "seventy", "eighty",
        "ninety", "hundred", "thousand", "half",   "dozen",  "couple", "grand", "seventh", "fifth",   "tenth"}) {
    if (has_phrase(form, w)) return true;
  }
  return false;
}

// The user asked whether a concern would still stand if it were met ("would price still be the sticking point?").
bool asks_if_still_in_the_way(std::string_view user_form) {
  for (std::string_view p : {"still be the sticking point", "still be a problem", "still be an issue",
                             "still be a concern", "still be the issue", "still be the problem"}) {
    if (has_phrase(user_form, p)) return true;
  }
  return false;
}

// The turn says a time will not do ("not doing mornings", "I can't do Friday") and takes none in its place
// ("Saturday's no good, Tuesday at ten's fine" takes one).
bool rules_out(std::string_view form) {
  for (std::string_view p : {"fine", "works", "ok", "okay", "sounds good", "perfect", "yes", "yeah", "sure"}) {
    if (has_phrase(form, p)) return false;
  }
  for (std::string_view p : {"not", "no good", "cant", "cannot", "dont", "wont", "no way"}) {
    if (has_phrase(form, p)) return true;
  }
  return false;
}

// The turn's first words say no ("hmm i guess not", "not really", "nah").
bool says_not(std::string_view form) {
  std::size_t end = 0;
  for (int words = 0; end < form.size() && words < 4; ++end) words += form[end] == ' ' ? 1 : 0;
  const std::string_view head = form.substr(0, end);  // the first four words
  for (std::string_view p : {"guess not", "not really", "no", "nah", "probably not", "i dont think so", "not if"}) {
    if (has_phrase(head, p)) return true;
  }
  return false;
}

// The words before the question a turn ends with ("sounds expensive honestly" of "sounds expensive honestly
// how long does it take"), in match form; empty when the question starts the turn or there is none.
std::string before_question(const std::string& form) {
  std::size_t cut = std::string::npos;
  for (std::string_view lead :
       {"how long", "how much",   "how many",  "how does", "how do",   "how would",  "what does",
        "what do",  "what would", "what is",   "whats",    "when can", "when would", "when do",
        "who is",   "whos",       "who would", "do i",     "do you",   "does it",    "is it",
        "can you",  "will it",    "would it",  "why"}) {
    for (auto at = form.find(lead); at != std::string::npos; at = form.find(lead, at + 1)) {
      const bool whole =
          (at == 0 || form[at - 1] == ' ') && (at + lead.size() == form.size() || form[at + lead.size()] == ' ');
      if (whole) {
        cut = std::min(cut, at);
        break;
      }
    }
  }
  if (cut == std::string::npos || cut == 0) return {};
  std::string head = trim(form.substr(0, cut));
  for (std::string_view joint : {" and", " but", " so"}) {
    if (head.ends_with(joint)) head = trim(head.substr(0, head.size() - joint.size()));
  }
  return head.find(' ') == std::string::npos ? std::string{} : head;
}

// An objection in a turn that also asks something is kept for after the answer when its words read plainly.
constexpr double kConcernBesideQuestion = 0.6;

// Below this a concern in a turn that names the time the user asked for is passed over (tuned on the
// tuning calls).
constexpr double kTimeOverConcern = 0.8;

// An answer this long (in blanks) tells about the prospect rather than brushing a question aside.
constexpr long kLetGoWords = 8;

// Below this a concern in a turn that asks is left for the question (tuned on the tuning calls).
constexpr double kQuestionOverConcern = 0.5;

// Below this a concern read in a call is passed over (tuned on the tuning calls).
constexpr double kActOnConcern = 0.25;
constexpr double kActOnConcernAfterQuestion = 0.6;

// What the next line does: answer what the prospect asked, then meet the newest objection, then move the
// call one step; once a step is agreed, only confirm it and close.
// `follow_ups`: -1 when the user's last line asked nothing about the prospect, else how many questions in a
// row it follows up.
struct Flow {
  bool ending = false;      // the prospect is saying goodbye
  bool fresh_pain = false;  // the problem was told in this turn, not before
  bool told = false;        // the turn tells something about the prospect
  int follow_ups = -1;
  bool user_pitched = false;  // the user's last line said what the offer does
  bool user_left = false;     // the user's last line took leave
  int pushed_back = 0;        // objections raised before this turn, each answered by the user
  std::size_t words = 0;      // in this turn
  bool only_yes = false;      // the turn is a bare yes or thanks ("yep", "sounds good")
};

// A long account of how things are is worth a question about it before anything is offered.
constexpr std::size_t kStoryWords = 20;

Move next_move(const CallReading& r, const Flow& f) {
  const CallState& c = r.call;
  const TurnReading& t = r.turn;
  const int follow_ups = f.follow_ups;
  const bool told = f.told, fresh_pain = f.fresh_pain;
  if (r.call_start) return Move::Open;
  if (c.agreed) {
    if (t.ask != Ask::None) return Move::Answer;
    if (f.ending || f.user_left) return Move::Close;
    // Whatever the prospect adds (an address, a name, another time) is said back; a bare yes to what was
    // said back ends the call.
    return c.confirmed && f.only_yes ? Move::Close : Move::Confirm;
  }
  if (f.ending || f.user_left) return Move::Close;
  // A prospect who still turns the call away after two objections were answered has said no: pressing on
  // loses the goodwill a polite goodbye keeps. A question asked with it is answered first.
  const bool refuses =
      (t.category == Category::BrushOff && f.pushed_back >= 2) || (t.strength >= 3 && f.pushed_back >= 1);
  if (refuses && c.open_asks.empty()) return Move::Close;
  if (is_objection(t.category) && t.strength >= 3) return Move::Handle;
  // Until the user has said who they are, that comes first, unless the prospect plainly asked for something
  // else or plainly objects.
  if (!r.introduced) {
    const bool plain_question = t.plain_ask && t.ask != Ask::Who && t.ask != Ask::About;
    const bool plain_objection = is_objection(t.category) && t.confidence >= 0.6;
    if (!plain_question && !plain_objection) return Move::Introduce;
  }
  if (!c.open_asks.empty()) return Move::Answer;
  if (is_objection(t.category)) return Move::Handle;
  if (t.signal == Signal::ReadyToClose || t.act == Act::Book) return Move::Book;
  // An objection the user has not spoken to yet (a question of the prospect's came first) is met before the
  // call moves on.
  if (c.open_objection()) return Move::Handle;
  // What the prospect tells about their situation is dug into once, then the offer is put against it.
  const bool asked = follow_ups >= 0;
  const bool story = f.words >= kStoryWords;
  if (asked && (follow_ups == 0 || (follow_ups == 1 && t.pain && story)) && (t.pain || (told && story)))
    return Move::Dig;
  if (!asked && t.pain && fresh_pain) return Move::Dig;
  // An answer is met with what the offer does for it; a time is asked for once the prospect leans in (a
  // problem told is no lean towards the offer).
  const bool leans_in = (t.signal == Signal::Interest && !t.pain) || t.offer_interest;
  if (t.pain || (told && asked)) return f.user_pitched && leans_in ? Move::Book : Move::Pitch;
  if (!c.discovered) return Move::Discover;
  if (!c.pitched) return Move::Pitch;
  return Move::Book;
}

}  // namespace

std::string_view to_text(Category c) { return text_of(kCategoryTexts, c); }
std::string_view to_text(Signal s) { return text_of(kSignalTexts, s); }
std::string_view to_text(Stage s) { return text_of(kStageTexts, s); }
std::string_view to_text(ConcernLevel l) {
  return l == ConcernLevel::High ? "high" : l == ConcernLevel::Medium ? "medium" : "low";
}
std::optional<Category> category_from_text(std::string_view text) { return value_of(kCategoryTexts, text); }
std::optional<Signal> signal_from_text(std::string_view text) { return value_of(kSignalTexts, text); }
std::optional<Stage> stage_from_text(std::string_view text) { return value_of(kStageTexts, text); }

bool is_objection(Category c) { return c != Category::None && c != Category::WantsPrice; }

Expected<CoachRequest> parse_coach_request(const Json& body) {
  if (!body.is_object()) return fail("body must be a JSON object");
  CoachRequest req;
  if (auto p = body.find("profile"); p != body.end() && !p->is_null()) {
    if (!p->is_object()) return fail("`profile` must be an object");
    req.profile = *p;
  }
  auto t = body.find("transcript");
  if (t == body.end() || !t->is_array()) return fail("body needs a `transcript` array");
  for (const auto& line : *t) {
    if (!line.is_object() || !line.contains("text") || !line["text"].is_string()) {
      return fail("each transcript line needs a string `text`");
    }
    auto said_by = line.find("speaker");
    if (said_by != line.end() && !said_by->is_string() && !said_by->is_null())
      return fail("a transcript line's `speaker` must be a string");
    std::string speaker = said_by != line.end() && said_by->is_string() ? said_by->get<std::string>() : "";
    req.transcript.push_back({speaker == "prospect" ? "prospect" : "user", line["text"].get<std::string>()});
  }
  return req;
}

CallReading read_call(const CoachRequest& request) {
  CallReading r;
  const SellerForms seller = seller_forms(seller_slots(request.profile));
  const auto turns = turns_of(request.transcript);
  r.call_start = turns.empty();

  Stage stage = Stage::Opening;
  std::string previous_user;
  bool user_pitched = false;
  CallState& c = r.call;
  bool ending = false;
  int user_turns_since_pain = -1;  // -1: no problem revealed lately
  std::vector<Ask> asks;           // the prospect's questions since the user last spoke
  bool last_was_answer = false;    // the prospect's last turn told something about them
  int follow_ups = 0;              // the user's questions in a row about what the prospect told
  struct Seen {
    Category category;
    Stage stage;
    int strength;
  };
  std::vector<Seen> history;  // one per prospect turn
  for (const auto& turn : turns) {
    if (!turn.prospect) {
      previous_user = turn.text;
      const std::string form = match_form(turn.text);
      r.introduced = r.introduced || introduces(form, seller);
      user_pitched = pitches(form, seller);
      c.pitched = c.pitched || user_pitched;
      c.discovered = c.discovered || asks_about_them(form);
      // The user speaks to the newest objection still open, unless a question of the prospect's came with it:
      // then the answer is to the question, and the objection waits its turn.
      if (asks.empty()) {
        for (auto it = c.raised.rbegin(); it != c.raised.rend(); ++it) {
          if (it->handled) continue;
          if (!it->answered) {
            it->answered = true;
            it->answers.push_back(turn.text);
          }
          break;
        }
      }
      // The user has had their turn to answer: a question left unanswered is taken as dealt with.
      asks.clear();
      const std::string time = time_phrase(turn.text);
      c.proposed_time = proposes(form) ? time : std::string{};
      if (c.agreed) {
        // The user saying the step back settles its details ("I'll put Mike down for Friday at three thirty").
        // A day other than the agreed one is about something else ("you'll get a text on Friday").
        if (!time.empty() && has_day(time) && (!has_day(c.agreed_time) || same_day(time, c.agreed_time)))
          c.agreed_time = time;
        c.confirmed = c.confirmed || confirms_step(form) || !time.empty();
        if (auto channel = channel_in(form); !channel.empty()) c.channel = channel;
      }
      if (user_turns_since_pain >= 0) ++user_turns_since_pain;
      // A question about what the prospect just told is a follow-up; the first question about them is not.
      follow_ups = asks_about_them(form) ? (last_was_answer ? follow_ups + 1 : 0) : 0;
      c.booking_offered = c.booking_offered || !c.proposed_time.empty() || asks_when(form);
      continue;
    }
    TurnReading t = read_turn_once(turn.text, previous_user);
    const std::string form = match_form(turn.text);
    const std::string user_form = match_form(previous_user);
    // In a call most turns raise nothing: a concern the reader is unsure of is not worth stopping the call
    // for, unless its words are plain (a hostile phrase, a question about the price).
    // After the user asked about their situation, the prospect is most likely answering it.
    const double act_on = asks_about_them(user_form) ? kActOnConcernAfterQuestion : kActOnConcern;
    if ((is_objection(t.category) || t.category == Category::WantsPrice) && t.confidence < act_on && t.strength < 3 &&
        !t.phrase_decided && ask_in(turn.text) == Ask::None) {
      t.category = Category::None;
      t.strength = 0;
      t.act = Act::Answer;
      t.ask = Ask::None;
      t.signal = Signal::Neutral;
    }
    // A short answer in figures to the user's question ("maybe ten fifteen more in wedding season") tells
    // the user something; it objects only where its words do.
    // In a longer turn, a concern in the words after the figure it leads with stands ("nine, and they all
    // got monitoring already, the co-op put it in").
    const auto concern_after_figure = [&] {
      if (std::count(form.begin(), form.end(), ' ') < 12) return false;
      const std::string rest = after_words(form, 6);
      if (rest.find(' ') == std::string::npos) return false;
      const TurnReading tail = read_turn_once(rest, previous_user);
      return tail.category == t.category && tail.confidence >= kActOnConcern;
    };
    if (is_objection(t.category) && !t.phrase_objection && t.strength < 3 && asks_about_them(user_form) &&
        is_figures_answer(form) && !concern_after_figure()) {
      t.category = Category::None;
      t.strength = 0;
      t.act = Act::Answer;
      t.signal = Signal::Neutral;
    }
    // A time given when the user asked for one ("five thirty, we're still open till six") answers it; a
    // concern the reader is unsure of in it is the time misheard.
    if (is_objection(t.category) && !t.phrase_decided && t.strength < 3 && t.confidence < kTimeOverConcern &&
        !t.named_time.empty() && (asks_when(user_form) || !c.proposed_time.empty())) {
      t.category = Category::None;
      t.strength = 0;
      t.act = Act::Answer;
      t.signal = Signal::Neutral;
    }
    // "No" to "would price still be the sticking point?" sets the concern aside.
    if (is_objection(t.category) && t.strength < 3 && asks_if_still_in_the_way(user_form) && says_not(form)) {
      t.category = Category::None;
      t.strength = 0;
      t.act = Act::Answer;
      t.signal = Signal::Neutral;
    }
    // Once a step is agreed, a question about it ("should I bring anyone from the board") is a question,
    // not a concern that reopens the call.
    // So is one the reader only half heard a concern in ("no we haven't, why is something wrong with it").
    if (is_objection(t.category) && t.strength < 3 && !t.phrase_decided &&
        (c.agreed || t.confidence < kQuestionOverConcern) && asks_yes_no(turn.text)) {
      t.category = Category::None;
      t.strength = 0;
      t.act = Act::Question;
      t.ask = t.ask == Ask::None ? Ask::Other : t.ask;
      t.signal = Signal::Question;
    }
    ending = ends_the_call(form) && t.ask == Ask::None;
    if (t.ask != Ask::None && std::find(asks.begin(), asks.end(), t.ask) == asks.end()) asks.push_back(t.ask);
    // An objection the user answered is handled once the prospect moves on from it; one the prospect lets go
    // ("fair enough") is settled whether answered or not. The same one raised again is open again.
    for (auto& o : c.raised) {
      if (o.answered && !o.handled && o.category != t.category) o.handled = true;
    }
    // An objection left waiting for a question's answer is let go when the prospect, asked about their
    // situation, answers at length without coming back to it.
    if (!is_objection(t.category) && t.ask == Ask::None && asks_about_them(user_form) &&
        std::count(form.begin(), form.end(), ' ') >= kLetGoWords) {
      for (auto& o : c.raised) {
        if (!o.answered) o.handled = true;
      }
    }
    if (settles(form)) {
      for (auto it = c.raised.rbegin(); it != c.raised.rend(); ++it) {
        if (it->handled || it->category == t.category) continue;
        it->handled = true;
        break;
      }
    }
    // A turn that objects and asks in one breath ("sounds expensive, how long does it take?") is read as the
    // question; the objection before it is kept, to be met once the question is answered.
    TurnReading beside;
    if (!is_objection(t.category) && t.ask != Ask::None && t.ask != Ask::Price) {
      if (const std::string head = before_question(form); !head.empty()) {
        beside = read_turn_once(head, previous_user);
        if (!is_objection(beside.category) || beside.confidence < kConcernBesideQuestion) beside = TurnReading{};
      }
    }
    const TurnReading& raising = is_objection(t.category) ? t : beside;
    if (is_objection(raising.category)) {
      ++c.objections;
      auto same = std::find_if(c.raised.begin(), c.raised.end(),
                               [&](const Objection& o) { return o.category == raising.category; });
      Objection o;
      o.category = raising.category;
      if (same != c.raised.end()) {
        o = std::move(*same);
        ++o.raised;
        c.raised.erase(same);
      }
      o.their_words = raising.their_words;
      o.competitor = raising.competitor;
      o.strength = std::max(1, raising.strength);
      o.answered = false;
      o.handled = false;
      c.raised.push_back(std::move(o));
    }
    std::size_t words = 0;
    for (char ch : form) words += ch == ' ' ? 1 : 0;
    last_was_answer = !is_objection(t.category) && t.ask == Ask::None && words >= 3 && t.act != Act::Agree &&
                      t.act != Act::Book && t.act != Act::SmallTalk;
    if (t.pain) {
      if (user_turns_since_pain < 0) user_turns_since_pain = 0;
      c.pitched = false;  // the offer is worth saying again against the problem just heard
    } else if (!is_objection(t.category)) {
      user_turns_since_pain = -1;
    }
    // A next step is agreed when the prospect says yes to a time the user proposed, or names a day or an
    // hour when the user asked when.
    // A question about the step itself ("two is fine, do I need to be there?") still agrees to it.
    const bool agreed_before = c.agreed;
    const bool asks_about_the_step = t.ask == Ask::Presence || t.ask == Ask::Duration;
    if (!c.agreed && !is_objection(t.category) && (t.ask == Ask::None || asks_about_the_step)) {
      const bool yes = t.act == Act::Agree || t.act == Act::Book || t.accepts_next_step ||
                       t.signal == Signal::ReadyToClose || says_yes(form);
      const bool asked_when = !c.proposed_time.empty() || asks_when(user_form) || c.booking_offered;
      // A part of the day counts when the user offered a choice ("mornings or afternoons?").
      // "I'm not doing mornings" names a time only to rule it out.
      // An hour alone, when no time was put forward, tells when the prospect is around ("I'm here around
      // nine thirty"); a day has still to be found.
      const bool names_time =
          !t.named_time.empty() && !rules_out(form) && (has_day(t.named_time) || !c.proposed_time.empty());
      if (names_time && asked_when) {
        c.agreed = true;
        c.agreed_time = has_day(t.named_time) || c.proposed_time.empty() ? t.named_time : c.proposed_time;
        // "Monday's good" to "does Monday morning work?" agrees to Monday morning.
        if (!c.proposed_time.empty() && has_day(c.proposed_time) && same_day(t.named_time, c.proposed_time) &&
            c.proposed_time.size() > t.named_time.size())
          c.agreed_time = c.proposed_time;
      } else if (yes && !c.proposed_time.empty() && !rules_out(form)) {
        c.agreed = true;
        c.agreed_time = c.proposed_time;
      }
    }
    if (c.agreed) {
      if (auto channel = channel_in(form); !channel.empty()) c.channel = channel;
      if (t.ask != Ask::None) c.confirmed = false;
      // Another day named once agreed moves the step there, and it is said back again.
      if (agreed_before && has_day(t.named_time) && !same_day(t.named_time, c.agreed_time)) {
        c.agreed_time = t.named_time;
        c.confirmed = false;
      }
    }
    c.declined = ending && !c.agreed;
    stage = next_stage(stage, t, user_pitched);
    if (c.agreed) stage = Stage::Closing;
    history.push_back({t.category, stage, is_objection(t.category) ? t.strength : 0});
    r.turn = std::move(t);
  }
  c.open_asks = asks;
  Flow flow;
  flow.ending = ending;
  flow.fresh_pain = user_turns_since_pain == 0;
  flow.told = last_was_answer;
  flow.follow_ups = asks_about_them(match_form(previous_user)) ? follow_ups : -1;
  flow.user_pitched = user_pitched;
  {
    // "Before I let you go, can I ask one question?" still asks.
    const std::string user_form = match_form(previous_user);
    const bool still_asks = asks_about_them(user_form) || proposes(user_form) || has_phrase(user_form, "can i") ||
                            has_phrase(user_form, "could i") || has_phrase(user_form, "mind if");
    flow.user_left = !turns.empty() && turns.back().prospect && takes_leave(user_form) && !still_asks;
  }
  flow.pushed_back = c.objections - (is_objection(r.turn.category) ? 1 : 0);
  {
    const std::string form = turns.empty() ? std::string{} : match_form(turns.back().text);
    flow.words = form.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(form.begin(), form.end(), ' '));
    flow.only_yes = flow.words <= 4 && (says_yes(form) || ends_the_call(form)) && r.turn.named_time.empty() &&
                    channel_in(form).empty();
  }
  r.move = next_move(r, flow);
  r.stage = stage;
  const Objection* waiting = c.open_objection();
  const bool older = r.move == Move::Handle && !is_objection(r.turn.category) && waiting != nullptr;
  if (older) {
    // The line meets an objection raised before this turn: it is read as that objection, so the cards for it
    // are chosen and the cue meta names it.
    r.turn.category = waiting->category;
    r.turn.their_words = waiting->their_words;
    r.turn.competitor = waiting->competitor;
    r.turn.strength = waiting->strength;
    r.stage = Stage::Objection;
    r.repeats = waiting->raised - 1;
    r.level = waiting->strength >= 2 ? ConcernLevel::High : ConcernLevel::Medium;
    return r;
  }
  if (!history.empty()) {
    const Seen now = history.back();
    for (std::size_t i = 0; i + 1 < history.size(); ++i) {
      if (history[i].category == now.category && history[i].stage == now.stage) ++r.repeats;
    }
    // Resistance: how hard this objection is, plus the objections just before it.
    int before = 0;
    const std::size_t from = history.size() > 5 ? history.size() - 5 : 0;
    for (std::size_t i = from; i + 1 < history.size(); ++i) before += history[i].strength > 0 ? 1 : 0;
    if (now.strength > 0) {
      const int score = now.strength + std::min(before, 2);
      r.level = score >= 3 ? ConcernLevel::High : ConcernLevel::Medium;
    } else if (before >= 2) {
      r.level = ConcernLevel::Medium;
    }
  }
  return r;
}

std::string concern_text(const CallReading& reading) {
  std::string text(to_text(reading.turn.category));
  if (reading.turn.category == Category::CurrentProvider && !reading.turn.competitor.empty()) {
    text += ": " + reading.turn.competitor;
  }
  return text;
}

namespace {

// A next step at the prospect's place (an inspection, a walk-through) rather than on a screen (a demo).
bool onsite_step(std::string_view next_step) {
  const std::string form = match_form(next_step);
  for (std::string_view w : {"inspection", "visit", "walkthrough", "walk through", "assessment", "estimate", "tour",
                             "tasting", "check", "quote", "appointment"}) {
    if (has_phrase(form, w)) return true;
  }
  return false;
}

// "at three" → "three", "morning" → "the morning", so "you're down for {agreed}" reads right.
std::string as_object(std::string time) {
  if (time.starts_with("at ")) return time.substr(3);
  if (!has_day(time) && !has_hour(time)) return "the " + time;
  return time;
}

std::string day_of(std::string_view time) {
  const std::string first(time.substr(0, time.find(' ')));
  const std::string form = match_form(first);
  for (std::string_view d :
       {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "tomorrow"}) {
    if (form == d) return first;
  }
  return {};
}

}  // namespace

std::string coach_line(const CoachRequest& request, CallReading& reading, const Playbook& playbook) {
  const SellerSlots seller = seller_slots(request.profile);
  auto slots = seller.slots;
  slots["competitor"] = reading.turn.competitor;
  slots["theirWords"] = reading.turn.their_words;
  slots["theirTime"] = reading.turn.their_time;
  slots["agreed"] = reading.call.agreed ? as_object(reading.call.agreed_time) : std::string{};
  slots["channel"] = reading.call.channel;
  slots["theirDay"] = day_of(reading.turn.named_time);
  const bool onsite = onsite_step(slots["nextStep"]);
  slots["duration"] = onsite                                                            ? "half an hour"
                      : match_form(slots["nextStep"]).find("demo") != std::string::npos ? "twenty minutes"
                                                                                        : "fifteen minutes";
  const Tone tone = seller.tones.front();
  const auto& acks = playbook.acks(tone);
  std::size_t user_turns = 0;
  std::vector<std::string> user_lines;
  for (const auto& line : request.transcript) {
    if (line.speaker != "prospect") {
      ++user_turns;
      user_lines.push_back(line.text);
    }
  }
  slots["ack"] = acks[(static_cast<std::size_t>(reading.repeats) + user_turns) % acks.size()];

  Want want;
  if (reading.move != Move::Open && reading.move != Move::Handle) {
    want.move = reading.move;
    want.ask = !reading.call.open_asks.empty() ? reading.call.open_asks.back() : reading.turn.ask;
    want.agreed = reading.call.agreed;
    want.onsite = onsite;
  }
  std::vector<Choice> choices;
  // A move's own cards first; a playbook without them (a team's own file) still coaches by concern and stage.
  for (int pass = want.move ? 0 : 1; pass < 2 && choices.empty(); ++pass) {
    const Want w = pass == 0 ? want : Want{};
    choices = eligible(playbook.cards(), reading, seller, slots, w);
    if (choices.empty()) choices = eligible(playbook.fallback(), reading, seller, slots, w);
    if (choices.empty() && &playbook != &Playbook::builtin())
      choices = eligible(Playbook::builtin().cards(), reading, seller, slots, w);
  }
  if (choices.empty()) {
    reading.technique = "open-question";
    return apply_tone("Got it. Can you tell me a bit more about that?", tone);
  }
  // The near-best cards take turns as the call goes on, and a line the user has lately said is not offered
  // again.
  std::size_t near = 1;
  while (near < choices.size() && choices[near].score >= choices.front().score - 2) ++near;
  if (near == 1 && choices.size() > 1) near = 2;
  const std::size_t turn = static_cast<std::size_t>(reading.repeats) + (want.move ? user_turns : 0);
  std::vector<const Choice*> order;
  for (std::size_t k = 0; k < near; ++k) order.push_back(&choices[(turn + k) % near]);
  for (std::size_t k = near; k < choices.size(); ++k) order.push_back(&choices[k]);
  const Choice* pick = order.front();
  const std::size_t recent = user_lines.size() > 3 ? user_lines.size() - 3 : 0;
  // An objection raised again is met with a line other than those the user answered it with before.
  const Objection* meeting = reading.call.open_objection();
  const std::vector<std::string> no_answers;
  const auto& answered_with = reading.move == Move::Handle && meeting && meeting->category == reading.turn.category
                                  ? meeting->answers
                                  : no_answers;
  for (const Choice* c : order) {
    bool said = false;
    for (std::size_t i = recent; i < user_lines.size(); ++i) said = said || overlap(c->line, user_lines[i]) >= 0.6;
    for (const auto& answer : answered_with) said = said || overlap(c->line, answer) >= 0.6;
    if (!said) {
      pick = c;
      break;
    }
  }
  reading.technique = pick->card->technique;
  return apply_tone(pick->line, tone);
}

OrderedJson cue_meta(const CallReading& reading) {
  OrderedJson meta;
  meta["technique"] = reading.technique;
  meta["concernLevel"] = std::string(to_text(reading.level));
  meta["stage"] = std::string(to_text(reading.stage));
  meta["concern"] = concern_text(reading);
  if (reading.call.agreed) meta["agreed"] = reading.call.agreed_text();
  return meta;
}

}  // namespace vocaro::services
