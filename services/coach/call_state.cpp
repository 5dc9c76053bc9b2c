// The texts of the reader's kinds, and the words that tell the call state what was settled: times named,
// how details go out, a question answered, a step confirmed.

#include "coach/call_state.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "coach/text_util.hpp"

namespace vocaro::services {
namespace {

// Turns spoken words into the facts a call reading is built from, by matching fixed word lists and
// holding no state between calls. Small tables pair each enum value with its text and serve
// lookups both ways. Free speech is cut into lower-case words, from which a day, an hour and a
// part of the day are put together into one phrase; the other checks look for set phrases in text
// the caller has already put in match form. `read_call` runs these checks turn by turn and stores
// what they find in `CallState`, whose two methods here read it back.
constexpr std::array<std::pair<Act, std::string_view>, 8> kActTexts{{{Act::Answer, "answer"},
                                                                     {Act::Objection, "objection"},
                                                                     {Act::Question, "question"},
                                                                     {Act::Agree, "agree"},
                                                                     {Act::Book, "book"},
                                                                     {Act::Interest, "interest"},
                                                                     {Act::Pain, "pain"},
                                                                     {Act::SmallTalk, "smalltalk"}}};
constexpr std::array<std::pair<Ask, std::string_view>, 8> kAskTexts{{{Ask::None, "none"},
                                                                     {Ask::Price, "price"},
                                                                     {Ask::About, "about"},
                                                                     {Ask::Time, "time"},
                                                                     {Ask::Who, "who"},
                                                                     {Ask::Duration, "duration"},
                                                                     {Ask::Presence, "presence"},
                                                                     {Ask::Other, "other"}}};
// The array size is written by hand. Raising it without adding a row leaves a zeroed entry with an
// empty text, which `value_in` would then match for an empty input.
constexpr std::array<std::pair<Move, std::string_view>, 10> kMoveTexts{{{Move::Open, "open"},
                                                                        {Move::Introduce, "introduce"},
                                                                        {Move::Discover, "discover"},
                                                                        {Move::Pitch, "pitch"},
                                                                        {Move::Dig, "dig"},
                                                                        {Move::Handle, "handle"},
                                                                        {Move::Answer, "answer"},
                                                                        {Move::Book, "book"},
                                                                        {Move::Confirm, "confirm"},
                                                                        {Move::Close, "close"}}};

// Gives an empty view for a value that has no row, so a new enum value stays silent until it is
// added. The views point at string literals, so the result may be kept for as long as the program
// runs.
template <class E, std::size_t K>
std::string_view text_in(const std::array<std::pair<E, std::string_view>, K>& table, E value) {
  for (auto& [v, t] : table) {
    if (v == value) return t;
  }
  return {};
}

// The match is exact and case-sensitive: "price" is found, "Price" gives nullopt.
template <class E, std::size_t K>
std::optional<E> value_in(const std::array<std::pair<E, std::string_view>, K>& table, std::string_view text) {
  for (auto& [v, t] : table) {
    if (t == text) return v;
  }
  return std::nullopt;
}

template <std::size_t K>
bool among(std::string_view word, const std::string_view (&list)[K]) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Lower-case words with the colon of "3:30" kept.
std::vector<std::string> time_words(std::string_view text) {
  // An apostrophe neither joins nor ends a word, it just vanishes: "o'clock" becomes "oclock" and
  // "Friday's" becomes "fridays", the spellings `time_phrase` looks for. Other punctuation and
  // blanks end the word.
  std::vector<std::string> out;
  std::string cur;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A colon counts only inside a word already begun, so no word starts with one and `is_hour`
    // can rely on a digit coming first.
    if (is_ascii_alnum(c) || (c == ':' && !cur.empty())) {
      cur += ascii_lower(c);
    } else if (c != '\'') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Kept apart from the relative days because `time_phrase` capitalises a match from this list only.
// `ends_the_call` also uses it for goodbyes such as "talk monday".
constexpr std::string_view kDays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
constexpr std::string_view kRelativeDays[] = {"tomorrow", "today", "tonight"};
constexpr std::string_view kHours[] = {"one",   "two",  "three", "four",   "five",   "six",  "seven",
                                       "eight", "nine", "ten",   "eleven", "twelve", "noon", "midday"};
constexpr std::string_view kMinutes[] = {"fifteen", "thirty", "forty", "fortyfive", "oclock", "am", "pm", "sharp"};
constexpr std::string_view kParts[] = {"morning", "mornings", "afternoon", "afternoons", "evening", "evenings"};
constexpr std::string_view kTimeLeads[] = {"at", "after", "before", "around", "by"};

// Days of the month as said: "fourteenth", "14th", "first" (the "twenty" of "twenty first" comes before).
constexpr std::string_view kOrdinals[] = {
    "first",     "second",    "third",       "fourth",     "fifth",      "sixth",      "seventh",
    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",    "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth", "twentieth",  "thirtieth"};
// An ordinal is a date only where a date's words follow it, or nothing does ("the fourteenth works", "the
// tenth at ten"), not in "the second floor" or "the seventh usually".
constexpr std::string_view kAfterDates[] = {"at",    "of",   "or",   "and",    "works", "work",  "is",     "would",
                                            "could", "then", "for",  "okay",   "ok",    "fine",  "good",   "sounds",
                                            "suits", "in",   "then", "please", "maybe", "after", "before", "around"};

// Words that wrap a call up before a thanks.
constexpr std::string_view kWrapUps[] = {"alright", "okay", "ok", "great", "perfect", "cool", "awesome"};

// Takes a spoken ordinal or a figure with its ending. For "14th" the last two letters are cut off
// and 14 is checked against 1 to 31, so "0th" and "45th" fail. The length limit leaves one or two
// characters before the ending, and the digit check runs before `stoi`, which would throw on
// anything else.
bool is_ordinal_word(std::string_view w) {
  if (among(w, kOrdinals)) return true;
  if (w.size() < 3 || w.size() > 4) return false;
  const std::string_view tail = w.substr(w.size() - 2);
  const std::string_view digits = w.substr(0, w.size() - 2);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const int n = std::stoi(std::string(digits));
  return n >= 1 && n <= 31 && (tail == "th" || tail == "st" || tail == "nd" || tail == "rd");
}

// Accepts a listed word, or a run of digits and colons with at most "am" or "pm" after it. Seven
// characters is the longest such form, as in "10:30am". Plain numbers pass too, so callers ask for
// a lead word before it or a minute word after it.
bool is_hour(std::string_view w) {
  if (among(w, kHours)) return true;
  if (w.empty() || w.size() > 7) return false;
  // "3", "10", "3:30", "330pm", "7am"
  std::size_t digits = 0;
  while (digits < w.size() && ((w[digits] >= '0' && w[digits] <= '9') || w[digits] == ':')) ++digits;
  if (digits == 0) return false;
  const std::string_view rest = w.substr(digits);
  return rest.empty() || rest == "am" || rest == "pm";
}

}  // namespace

std::string_view to_text(Act a) { return text_in(kActTexts, a); }
std::string_view to_text(Ask a) { return text_in(kAskTexts, a); }
std::string_view to_text(Move m) { return text_in(kMoveTexts, m); }
// Reads the same table as `to_text(Move)`, so a text written by one is read back by the other.
std::optional<Move> move_from_text(std::string_view text) { return value_in(kMoveTexts, text); }
std::optional<Ask> ask_from_text(std::string_view text) { return value_in(kAskTexts, text); }

// Walks the words once and keeps the first day, the first hour and the first part of the day it
// meets; later ones are ignored. The result is ordered day, part, hour, whatever order they were
// said in: "after three on Friday afternoon" gives "Friday afternoon after three". Empty means no
// time was named, and `read_call` tests for exactly that.
std::string time_phrase(std::string_view text) {
  const auto w = time_words(text);
  std::string day, hour, part;
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::string_view word = w[i];
    if (day.empty()) {
      std::string singular(word);
      // The shortest plurals, such as "mondays", have seven letters, so a length over six is
      // enough to try dropping the "s". The word is changed only if what remains is a weekday.
      if (singular.size() > 6 && singular.back() == 's' && among(singular.substr(0, singular.size() - 1), kDays))
        singular.pop_back();
      if (among(singular, kDays) || among(word, kRelativeDays)) {
        day = singular;
        continue;
      }
      if (word == "next" && i + 1 < w.size() && w[i + 1] == "week") {
        day = "next week";
        continue;
      }
      // "the fourteenth", "the 14th", "the twenty first", but not "the first time".
      if (word == "the" && i + 1 < w.size()) {
        std::size_t k = i + 1;
        std::string date;
        // "twenty" and "thirty" are not ordinals themselves, so they need the next word: "the
        // twenty first" becomes "twenty first", and `k` moves to its last word so that the check
        // below looks at what follows the whole date.
        if ((w[k] == "twenty" || w[k] == "thirty") && k + 1 < w.size() && among(w[k + 1], kOrdinals)) {
          date = w[k] + " " + w[k + 1];
          ++k;
        } else if (is_ordinal_word(w[k])) {
          date = w[k];
        }
        // For "the tenth at ten" the word after the date is "at", so the day is taken and the hour
        // is read on the next steps. For "the tenth floor" the check fails and no day is set.
        if (!date.empty() && (k + 1 == w.size() || among(w[k + 1], kAfterDates))) {
          day = "the " + date;
          i = k;
          continue;
        }
      }
    }
    if (hour.empty() && among(word, kTimeLeads) && i + 1 < w.size() && is_hour(w[i + 1])) {
      hour = std::string(word) + " " + w[i + 1];
      // At most two words are added after the hour, enough for "at three thirty pm".
      for (std::size_t k = i + 2; k < w.size() && k < i + 4 && (among(w[k], kMinutes) || w[k] == "oclock"); ++k) {
        hour += " " + w[k];
      }
      continue;
    }
    // Without a lead word, an hour needs a minute word after it: "three thirty works" gives "at
    // three thirty", while "three vans" names no time. "one" is left out because it so often means
    // something other than an hour; "at one thirty" is still caught by the branch above.
    if (hour.empty() && is_hour(word) && word != "one" && i + 1 < w.size() && among(w[i + 1], kMinutes)) {
      hour = "at " + std::string(word) + " " + w[i + 1];
      continue;
    }
    if (part.empty() && among(word, kParts)) {
      part = word;
      if (part.back() == 's') part.pop_back();
    }
  }
  if (day.empty() && hour.empty() && part.empty()) return {};
  std::string out = day;
  // The part of the day is kept beside "after" or "before", or when there is no hour. With an
  // exact hour it is dropped: "Friday at three in the afternoon" gives "Friday at three".
  if (!part.empty() && (hour.empty() || hour.starts_with("after") || hour.starts_with("before"))) {
    out += (out.empty() ? "" : " ") + part;
  }
  if (!hour.empty()) out += (out.empty() ? "" : " ") + hour;
  // Names of days are capitalised; "tomorrow at 3" stays as it is.
  if (among(day, kDays)) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Expects a phrase from `time_phrase`, which has already checked the word after the date. On raw
// speech it would also accept "the first floor".
bool names_date(std::string_view time) {
  const auto w = time_words(time);
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i] == "the" && (is_ordinal_word(w[i + 1]) || w[i + 1] == "twenty" || w[i + 1] == "thirty")) return true;
  }
  return false;
}

// Texting is looked for first, so "text me the link" gives "text" although "link" is an email
// word. `read_call` keeps the earlier channel when this returns empty.
std::string channel_in(std::string_view form) {
  for (std::string_view p : {"text", "texts", "texting", "text me", "sms", "this number", "my cell", "cell"}) {
    if (has_phrase(form, p)) return "text";
  }
  for (std::string_view p : {"email", "emails", "e mail", "inbox", "invite", "calendar invite", "link"}) {
    if (has_phrase(form, p)) return "email";
  }
  return {};
}

// `read_call` asks this only once a step is agreed, which is why phrases as loose as "got it" can
// count as a confirmation.
bool confirms_step(std::string_view user_form) {
  for (std::string_view p : {"ill put you down", "ill put", "put you down", "youre all set", "all set", "booked",
                             "see you", "talk to you then", "talk then", "ill send", "youll get", "ill text",
                             "ill email", "got it", "confirm", "locked in", "on the calendar", "in the calendar"}) {
    if (has_phrase(user_form, p)) return true;
  }
  return false;
}

// Tries the plain phrases anywhere in the turn first, then goodbyes that count only near its end,
// then turns made of nothing but thanks and assent. `read_call` treats the call as ending only if
// the turn asks nothing as well.
bool ends_the_call(std::string_view prospect_form) {
  for (std::string_view p : {"thanks for calling",
                             "thank you for calling",
                             "bye",
                             "goodbye",
                             "have a good",
                             "take care",
                             "talk to you then",
                             "talk soon",
                             "see you then",
                             "talk then",
                             "thanks for your time",
                             "have a nice",
                             "appreciate the call",
                             "thank you though",
                             "thanks though",
                             "thanks anyway",
                             "thank you anyway",
                             "gotta go",
                             "got to go",
                             "have to go",
                             "need to go",
                             "gotta run",
                             "have to run",
                             "i have to jump",
                             "gotta jump"}) {
    if (has_phrase(prospect_form, p)) return true;
  }
  // A goodbye ends the turn: "… alright thanks dana", "see you monday", "talk to you thursday".
  std::vector<std::string> words;
  for (std::size_t pos = 0; pos < prospect_form.size();) {
    const auto blank = std::min(prospect_form.find(' ', pos), prospect_form.size());
    words.emplace_back(prospect_form.substr(pos, blank - pos));
    pos = blank + 1;
  }
  const std::size_t n = words.size();
  // Counts from the end, 1 being the last word. The size check comes first so that the unsigned
  // subtraction cannot wrap on a short turn.
  auto tail_is = [&](std::size_t from_end, std::string_view word) {
    return n >= from_end && words[n - from_end] == word;
  };
  // Thanks after an "alright" or "okay", maybe with the user's name ("… alright thanks dana"), not "no
  // thanks" or "good thanks" to "how are you".
  for (std::size_t from_end : {1, 2}) {
    std::size_t at = 0;  // where the thanks starts, counted from the end
    if (tail_is(from_end, "thanks")) at = from_end;
    if (tail_is(from_end + 1, "thank") && tail_is(from_end, "you")) at = from_end + 1;
    // In "okay thanks dana" the thanks is second from the end, so `at` is 2 and the word before it
    // is words[0], "okay": a goodbye. In "no thanks" that word is "no", which is no wrap-up.
    if (at != 0 && n > at && among(words[n - at - 1], kWrapUps)) return true;
  }
  if (tail_is(2, "good") && (tail_is(1, "day") || tail_is(1, "night") || tail_is(1, "one"))) return true;
  // "see you Wednesday", "see you on the nineteenth", "talk to you Friday", "talk Monday": the last words.
  for (std::size_t i = n >= 5 ? n - 5 : 0; i + 1 < n; ++i) {
    // Only pairs starting within the last five words are looked at, just enough to reach the "see"
    // of "see you on the nineteenth".
    const bool see = words[i] == "see" && (words[i + 1] == "you" || words[i + 1] == "ya");
    const bool talk = words[i] == "talk" && (words[i + 1] == "to" || among(words[i + 1], kDays) ||
                                             words[i + 1] == "then" || words[i + 1] == "soon");
    if (see || talk) return true;
  }
  // "okay, thank you" and nothing more
  std::string rest(prospect_form);
  // "okay" must come before "ok": taking "ok" out first would leave "ay" behind and the turn would
  // no longer come out empty.
  for (std::string_view w : {"thank you", "thanks", "okay", "ok", "alright", "great", "perfect", "yeah", "sounds good",
                             "will do", "you too", "cheers"}) {
    for (auto at = rest.find(w); at != std::string::npos; at = rest.find(w)) rest.erase(at, w.size());
  }
  // The thanks is required because a bare "okay" or "yeah", or an empty turn, is also left with
  // nothing after the stripping.
  const bool thanked = has_phrase(prospect_form, "thank you") || has_phrase(prospect_form, "thanks");
  return thanked && trim(rest).empty();
}

bool takes_leave(std::string_view user_form) {
  for (std::string_view p : {"let you go", "let you get", "good luck", "have a good", "have a great", "have a nice",
                             "take care", "sorry for the interruption", "thanks for your time",
                             "thank you for your time", "wont call again", "take you off", "off our list", "bye"}) {
    if (has_phrase(user_form, p)) return true;
  }
  return false;
}

// Looks for a yes anywhere and ignores negation, so "not good" counts. Callers narrow it:
// `read_call` also requires that the turn does not rule the time out, and accepts a bare yes only
// in a turn of up to four words.
bool says_yes(std::string_view prospect_form) {
  for (std::string_view p :
       {"yes",     "yeah", "yep",      "sure",    "fine",       "works",     "that works", "sounds good",
        "okay",    "ok",   "perfect",  "great",   "i can do",   "can do",    "lets do",    "deal",
        "alright", "good", "suits me", "perfect", "absolutely", "definitely"}) {
    if (has_phrase(prospect_form, p)) return true;
  }
  return false;
}

// `read_call` uses this to close one objection, the newest still open that is not of the kind
// raised in the same turn. "Fair enough, but it costs too much" therefore leaves the price open.
bool settles(std::string_view prospect_form) {
  for (std::string_view p : {"thats fine", "thats fair", "fair enough", "fair point", "makes sense", "not a problem",
                             "no problem", "its fine", "fine by me", "i can live with that", "thats okay", "thats ok",
                             "good point", "that helps", "i guess thats true", "thats true"}) {
    if (has_phrase(prospect_form, p)) return true;
  }
  return false;
}

// `read_call` moves an objection raised again to the end of `raised`, so walking backwards meets
// the newest first. One the user has answered still counts as open until it is marked handled. The
// pointer goes into `raised` and is invalid once that vector changes; null means nothing is open.
const Objection* CallState::open_objection() const {
  for (auto it = raised.rbegin(); it != raised.rend(); ++it) {
    if (!it->handled) return &*it;
  }
  return nullptr;
}

// An agreed time of "Friday at two" with the channel "text" gives "Friday at two, details by
// text". A step can be agreed without a time text, hence the general wording; before any agreement
// the result is empty even if a channel is set.
std::string CallState::agreed_text() const {
  if (!agreed) return {};
  std::string out = agreed_time.empty() ? "Next step agreed" : capitalize(agreed_time);
  if (!channel.empty()) out += ", details by " + channel;
  return out;
}

}  // namespace vocaro::services
