/*
 * Runs a scripted onboarding chat: it works out from the message list what the user has said so
 * far, picks the next thing to say, and can turn the same facts into a saved profile. No state is
 * kept between turns, so guide_reply and extract_profile both replay the messages through
 * read_guide_facts. The replay recognises an assistant question by a fragment of its wording, and
 * that decides how the user message after it is read. Reply texts and key fragments therefore have
 * to change together. Answers are interpreted with word lists and patterns, and
 * parse_guide_messages checks the shape of the input beforehand.
 */
#include "coach/guide.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "coach/linear_pattern.hpp"
#include "coach/playbook.hpp"
#include "coach/text_util.hpp"

namespace vocaro::services {
namespace {

constexpr auto kAnyCase = LinearPattern::Case::Insensitive;

// Ties a fragment of assistant wording to the topic it opens. Keys need lower case and straight
// apostrophes, since question_topic normalises the text that way before searching and a capital in
// a key would not match.
struct Question {
  GuideTopic topic;
  std::string_view key;  // lower-case fragment that only this question contains
};

// Kept apart from the table because read_guide_facts also looks for it to detect the update
// dialog. The "Want to tweak anything else?" line in guide_reply contains it too, which keeps that
// dialog open for another turn.
constexpr std::string_view kUpdateOpening = "want to tweak anything";

// Checked in order: the summary and correction first, then the questions whose keys could overlap.
constexpr std::array kQuestionKeys{
    Question{GuideTopic::Update, kUpdateOpening},
    Question{GuideTopic::Update, "couldn't tell what to change"},
    Question{GuideTopic::Summary, "here's what i've got"},
    Question{GuideTopic::Correction, "what looked off"},
    Question{GuideTopic::Offer, "sell, and roughly what does it cost"},
    Question{GuideTopic::Business, "name of your business"},
    Question{GuideTopic::Price, "ballpark price"},
    Question{GuideTopic::Target, "who do you usually sell to"},
    Question{GuideTopic::Experience, "cold calling have you done"},
    Question{GuideTopic::Challenges, "feels hardest"},
    Question{GuideTopic::Goals, "great call look like"},
    Question{GuideTopic::Availability, "when can you usually meet"},
    Question{GuideTopic::Tone, "what tone"},
    Question{GuideTopic::Name, "your name"},
};

// Searches a normalised copy of the message for the keys; the first hit in table order wins,
// wherever it stands in the text. Text without a key gives nullopt, and the user's reply to it is
// then mined for volunteered facts alone.
std::optional<GuideTopic> question_topic(const std::string& assistant_text) {
  // Curly apostrophes in a pasted greeting still match the keys.
  std::string low;
  std::string_view text = assistant_text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The three bytes are the UTF-8 form of the curly apostrophe. Near the end substr returns a
    // shorter piece that cannot match, so no bounds check is needed; the loop's own step plus the
    // extra two moves past the whole character.
    if (text.substr(i, 3) == "\xE2\x80\x99") {
      low += '\'';
      i += 2;
    } else {
      // tolower is undefined for negative values, so bytes of multi-byte characters go through
      // unsigned char first.
      low += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
  }
  for (const auto& q : kQuestionKeys) {
    if (low.find(q.key) != std::string::npos) return q.topic;
  }
  return std::nullopt;
}

// "I freeze up when…" is a sentence of its own; "price objections" can stand inside one of ours.
bool reads_as_clause(const std::string& answer) {
  // Contractions are spelled without apostrophes because the lookup is made on match_form's
  // output, not on the raw answer.
  static const std::set<std::string, std::less<>> kSubjects{
      "i",    "im",     "ive",    "id",   "ill", "we",        "were",    "weve",  "my", "our",
      "they", "theyre", "people", "when", "if",  "sometimes", "usually", "often", "it", "its"};
  std::string form = match_form(answer);
  return kSubjects.contains(form.substr(0, form.find(' ')));
}

// Lower-cases only an ordinary first letter, so "Getting past the CFO" reads "getting past the CFO" inside
// a sentence, while "CRM objections" and "I …" keep their capitals.
std::string inside_sentence(std::string text) {
  // The tests below read the second character, so empty and one-letter texts go back untouched.
  if (text.size() < 2) return text;
  auto second = static_cast<unsigned char>(text[1]);
  const bool acronym = std::isupper(second);
  const bool pronoun_i = text[0] == 'I' && !std::isalpha(second);
  if (std::isupper(static_cast<unsigned char>(text[0])) && !acronym && !pronoun_i) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

const std::set<std::string, std::less<>> kNotNames{
    "a",    "an",   "the",     "not",     "just",   "so",  "here",    "good",      "fine",   "great",   "ok",
    "okay", "sure", "selling", "looking", "trying", "new", "really",  "very",      "pretty", "from",    "with",
    "at",   "in",   "on",      "calling", "in",     "the", "doing",   "well",      "happy",  "excited", "glad",
    "hi",   "hey",  "hello",   "yes",     "yeah",   "no",  "working", "currently", "still",  "also"};

// Tells whether an answer declines the question. Phrases are matched as the whole answer or as its
// opening words, in the punctuation-free spelling of match_form.
bool is_skip(const std::string& answer) {
  std::string f = match_form(answer);
  for (std::string_view p :
       {"skip", "pass", "not sure", "no idea", "dont know", "idk", "n a", "none", "nothing", "no"}) {
    // The first phrase that fits decides, and a long answer is not a skip even if it opens like
    // one: "none of my old jobs involved any calling" starts with "none" but has 40 characters,
    // over the limit of 30.
    if (f == p || f.starts_with(std::string(p) + " ")) return f.size() < 30;
  }
  return false;
}

// "Never mind", "looks good", "no": nothing to change.
bool is_dismissal(const std::string& answer) {
  std::string f = match_form(answer);
  // A longer answer that merely opens with "perfect" or "looks good" probably goes on to ask for
  // something, so it is not taken as a dismissal.
  if (f.size() > 40) return false;
  for (std::string_view p :
       {"never mind",        "nevermind",   "all good",    "looks good",    "looks right", "its fine", "thats fine",
        "its all good",      "all correct", "thats right", "thats correct", "correct",     "perfect",  "no changes",
        "nothing to change", "leave it",    "keep it",     "cancel",        "nope",        "no thanks"}) {
    if (f == p || f.starts_with(std::string(p) + " ")) return true;
  }
  return is_skip(answer);
}

// Peels off a greeting, then "there", then an introduction such as "my name is", in the order
// people say them, and takes the first word that is left. "Sam Jones" gives "Sam". Empty means no
// usable name, and callers then keep the old one.
std::string name_from_answer(const std::string& answer) {
  std::string t = strip_prefix(answer, {"hi", "hey", "hello", "hiya"});
  t = strip_prefix(t, {"there"});
  t = strip_prefix(t, {"my name is", "my name's", "the name is", "name's", "i am", "i'm", "im", "it's", "its",
                       "this is", "call me", "you can call me", "people call me"});
  std::string word;
  for (char c : t) {
    // Bytes from 128 up belong to UTF-8 letters outside ASCII, so a name such as "Zoë" is not cut
    // at the accent. A hyphen or apostrophe stays inside the name; anything else ends it.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '\'' || static_cast<unsigned char>(c) >= 128) {
      word += c;
    } else {
      break;
    }
  }
  if (word.empty() || kNotNames.contains(lower(word))) return {};
  return capitalize(word);
}

std::string volunteered_name(const std::string& text) {
  static const LinearPattern re(R"(\b(?:my name is|my name's|i'm|i am|call me)\s+([A-Z][a-zA-Z'-]+))", kAnyCase);
  for (auto m = re.search(text); m; m = re.search(text, m->end)) {
    std::string w = m->str(1);
    if (std::isupper(static_cast<unsigned char>(w[0])) && !kNotNames.contains(lower(w))) return w;
  }
  return {};
}

// Keeps the text before the earliest separator. "Acme Roofing, a family shop. Since May" is cut at
// ". " and then at ", ", leaving "Acme Roofing".
std::string cut_clause(std::string text) {
  // Separators include the space after them, so "$1,200" and "acme.com" stay whole. One at
  // position 0 is ignored, since cutting there would leave nothing.
  for (std::string_view sep : {". ", "! ", "? ", " - ", " — ", ", "}) {
    if (auto pos = text.find(sep); pos != std::string::npos && pos > 0) text = text.substr(0, pos);
  }
  return trim_answer(text);
}

// "I'm Sam, and my business is Acme Roofing" → "Acme Roofing".
const LinearPattern& business_is_pattern() {
  // Shared by the direct answer and the volunteered reading. It ignores case, so the captured name
  // may start with a small letter; volunteered_business checks for that itself.
  static const LinearPattern re(
      R"(\b(?:my|our|the)\s+(?:business|company|firm|shop|agency)(?:'s|\s+is|\s+name\s+is)\s+(?:called\s+)?(.+))",
      kAnyCase);
  return re;
}

// Tries the most telling wording first: what follows "called" or "named", then what follows "my
// business is", and last the answer without its lead-in. The order matters for "my company is
// called Acme", where all three would apply.
std::string business_from_answer(const std::string& answer) {
  // "I run a cleaning company called Sparkle Pros" → "Sparkle Pros".
  static const LinearPattern called(R"(\b(?:called|named)\s+(.+))", kAnyCase);
  if (auto m = called.search(answer)) return cut_clause(m->str(1));
  if (auto m = business_is_pattern().search(answer)) return cut_clause(m->str(1));
  // Longer lead-ins stand before the shorter ones they begin with, "it's called" before "it's", so
  // that the longer one gets the first chance.
  std::string t = strip_prefix(answer, {"it's called",
                                        "its called",
                                        "we're called",
                                        "were called",
                                        "we are called",
                                        "the company is",
                                        "the business is",
                                        "my company is",
                                        "my business is",
                                        "our company is",
                                        "the name is",
                                        "it's",
                                        "its",
                                        "it is",
                                        "we're",
                                        "we are",
                                        "i run",
                                        "i own",
                                        "i work at",
                                        "i work for",
                                        "i'm with",
                                        "i'm at",
                                        "called"});
  t = strip_prefix(t, {"called"});
  return cut_clause(t);
}

// Finds a business name nobody asked for, so it relies on capitals to tell a name from ordinary
// words.
std::string volunteered_business(const std::string& text) {
  if (auto named = business_is_pattern().search(text)) {
    std::string name = cut_clause(named->str(1));
    // "My business is slow" fits the pattern as well; the small letter rules it out and the search
    // goes on with the looser wording below.
    if (!name.empty() && std::isupper(static_cast<unsigned char>(name[0]))) return name;
  }
  static const LinearPattern re(
      R"(\b(?:from|at|called|run|own|with)\s+((?:[A-Z][\w&'.-]*)(?:\s+(?:[A-Z][\w&'.-]*|&|of))*))");
  if (auto m = re.search(text)) return trim_answer(m->str(1));
  return {};
}

// One pattern serves two uses: find_price takes the match as the price, while read_offer and
// apply_change blank it out so that the amount does not end up in the product or the buyers.
const LinearPattern& price_pattern() {
  // Amounts in figures ("$12k", "800 a month") or in words with a currency ("eight thousand dollars").
  static const LinearPattern re = [] {
    // Number words count only when a currency word closes them, so "two trucks" is no price while
    // "a hundred and fifty dollars" is.
    const std::string number =
        "(?:one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fifteen|twenty|thirty|forty|fifty|sixty|"
        "seventy|eighty|ninety|hundred|thousand|million)";
    const std::string unit =
        "(?:month|mo|year|yr|user|seat|week|hour|hr|project|job|visit|session|install|unit|license|licence|head)";
    // Commas and one decimal part are allowed, as in "1,200" or "99.50".
    const std::string figure = R"(\d[\d,]*(?:\.\d+)?)";
    const std::string amount = R"((?:\$\s?)" + figure + R"(\s?[kKmM]?|)" + figure +
                               R"(\s?[kK]?\s?(?:dollars|bucks|usd|eur|euros|pounds)|(?:(?:a|and|)" + number +
                               R"()[\s-]+)*)" + number + R"(\s+(?:dollars|bucks|euros|pounds|grand)))";
    const std::string per = R"(\s?(?:/|per|a|an|each)\s?)" + unit;
    // Two alternatives: an amount with a currency and an optional period, or a bare figure that
    // must have one. So "800 a month" is a price and "800 customers" is not. The closing word
    // boundary keeps the unit "mo" from matching the start of a longer word, as in "5 a monitor".
    return LinearPattern("(?:about |around |roughly |usually |starting at |from )?(?:" + amount + "(?:" + per + ")?|" +
                             figure + R"(\s?[kK]?)" + per + R"(\b))",
                         kAnyCase);
  }();
  return re;
}

// Returns the whole match in the user's wording, including a lead-in: "it's about $12k a year"
// gives "about $12k a year". Empty means no amount was recognised.
std::string find_price(const std::string& text) {
  if (auto m = price_pattern().search(text)) return trim(m->groups[0]);
  return {};
}

std::string target_from_text(const std::string& text) {
  std::string t = strip_prefix(text, {"we sell to", "i sell to", "we sell mostly to", "we sell mainly to",
                                      "we work with", "i work with", "our customers are", "my customers are",
                                      "our clients are", "my clients are", "our buyers are", "my buyers are"});
  // Two rounds, because fillers come in pairs: "mostly to dentists" loses "mostly" in the first
  // and "to" in the second.
  for (int i = 0; i < 2; ++i)
    t = strip_prefix(t, {"mostly", "mainly", "usually", "typically", "primarily", "generally", "to"});
  t = cut_clause(t);
  // "Property managers" reads as a sentence start, not a name.
  return inside_sentence(t);
}

// Takes the words after "sell to", "work with" or "customers are" up to the next punctuation mark
// and cleans them like a direct answer.
std::string volunteered_target(const std::string& text) {
  static const LinearPattern re(
      R"(\b(?:sell(?:ing)?(?: it| them| this)? to|work(?:ing)? with|customers are|clients are|buyers are)\s+([^.,!?;]+))",
      kAnyCase);
  if (auto m = re.search(text)) return target_from_text(m->str(1));
  return {};
}

// "We sell accounting software to dentists for $99 a month" → product, and the target when it is named.
void read_offer(const std::string& answer, GuideFacts& facts) {
  // The price is blanked before anything else, so its words cannot be taken for part of the
  // product or the buyers.
  std::string t = price_pattern().replace(answer, " ");
  t = strip_prefix(t, {"we sell", "i sell", "we offer", "i offer", "we provide", "i provide", "we do", "i do",
                       "we make", "i make", "we build", "i build", "it's", "its", "mostly", "mainly", "basically"});
  // Positions found in this copy are used to cut t below, which relies on lower keeping the byte
  // length.
  std::string low = lower(t);
  // "I sell to dentists now" names buyers, not a product.
  if (low.starts_with("to ")) {
    if (facts.target.empty()) facts.target = target_from_text(t.substr(3));
    return;
  }
  // The first " to " divides product from buyers. A target that is already known is kept, but the
  // product is cut at this point either way.
  if (auto to = low.find(" to "); to != std::string::npos) {
    if (facts.target.empty()) facts.target = target_from_text(t.substr(to + 4));
    t = t.substr(0, to);
  }
  // Removing the price can leave its preposition hanging: "accounting software for $99 a month" is
  // now "accounting software for", and the loop below takes the " for" off.
  t = cut_clause(t);
  for (std::string_view tail : {" for", " at", " and", " it costs", " costs", " which costs", " that costs", " about",
                                " around", " roughly", " usually", " starting"}) {
    while (lower(t).ends_with(tail)) t = trim_answer(t.substr(0, t.size() - tail.size()));
  }
  // Fills an empty product and does not replace one; a caller that wants a new product has to
  // clear the old one first, as apply_answer does.
  if (!t.empty() && facts.product.empty()) facts.product = t;
}

// Picks up facts from a message whatever was asked, so that their questions can be left out later.
// It fills gaps and overwrites nothing, since these readings are guesses compared with a direct
// answer.
void apply_volunteered(const std::string& text, GuideFacts& facts) {
  if (facts.first_name.empty()) facts.first_name = volunteered_name(text);
  if (facts.business.empty()) facts.business = volunteered_business(text);
  if (facts.price.empty()) facts.price = find_price(text);
  if (facts.target.empty()) facts.target = volunteered_target(text);
  if (facts.product.empty()) {
    // The match stops at the end of the sentence, so text after the offer is not read as part of
    // the product.
    static const LinearPattern re(R"(\b(?:we|i) (?:sell|offer|provide)\s+[^.!?]+)", kAnyCase);
    if (auto m = re.search(text)) read_offer(m->str(0), facts);
  }
}

// The members a correction can change, to tell whether it changed any.
using Members = std::array<std::string, 10>;
// A new member has to be added here and to the array size, to Member, kMemberWords, member_field
// and set_member. If it were left out here, a correction to it would not count as a change.
Members members(const GuideFacts& f) {
  return {f.first_name, f.business,   f.product, f.price,        f.target,
          f.experience, f.challenges, f.goals,   f.availability, f.tone};
}

enum class Member { Name, Business, Product, Price, Target, Experience, Challenges, Goals, Availability, Tone };

// The words a user calls each member by ("my price", "the tone"), longest first within each.
struct MemberWords {
  Member member;
  // The text is pasted into larger patterns by apply_change, so pattern syntax works in it:
  // "goals?" covers "goal" and "goals".
  std::string_view words;  // a pattern's alternation
};
constexpr std::array kMemberWords{
    MemberWords{Member::Name, "first name|name"},
    MemberWords{Member::Business, "business name|company name|business|company|brand"},
    MemberWords{Member::Price, "price point|pricing|price|cost|rate|fee"},
    MemberWords{Member::Product, "product|offer|offering|service"},
    MemberWords{Member::Target,
                "target market|target audience|target "
                "customers?|target|buyers?|customers?|clients?|audience|industry|niche|market"},
    MemberWords{Member::Experience, "cold[- ]calling experience|experience"},
    MemberWords{Member::Challenges, "biggest challenge|challenges?|hardest part|struggle"},
    MemberWords{Member::Goals, "goals?|win|great call"},
    MemberWords{Member::Availability, "availability|available times|meeting times|slots|free times|hours"},
    MemberWords{Member::Tone, "tone|style|voice"},
};

// Gives a reference into f, so apply_change can copy a member from one GuideFacts to another
// without a switch of its own.
std::string& member_field(GuideFacts& f, Member member) {
  switch (member) {
    case Member::Name: return f.first_name;
    case Member::Business: return f.business;
    case Member::Product: return f.product;
    case Member::Price: return f.price;
    case Member::Target: return f.target;
    case Member::Experience: return f.experience;
    case Member::Challenges: return f.challenges;
    case Member::Goals: return f.goals;
    case Member::Availability: return f.availability;
    // Breaks out to the return below the switch, so the function has a return on every path.
    case Member::Tone: break;
  }
  return f.tone;
}

// "dentists now", "$800 instead" → "dentists", "$800".
std::string change_value(std::string text) {
  text = cut_clause(text);
  // Removing one tail can expose another that was already tested, so the list is run again until
  // nothing changes: "dentists now please" loses " please" in the first round and " now" in the
  // second.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view tail : {" now", " instead", " please", " from now on", " going forward", " these days"}) {
      if (lower(text).ends_with(tail)) {
        text = trim_answer(text.substr(0, text.size() - tail.size()));
        again = true;
      }
    }
  }
  return strip_prefix(text, {"now"});
}

// Stores the value given for a member the user named, cleaned by the same helper a direct answer
// to that question would use where there is one. Input that yields no value leaves the member as
// it was.
void set_member(Member member, const std::string& raw, GuideFacts& facts) {
  std::string value = change_value(raw);
  // "The price is wrong" says what to change but not to what.
  static const std::set<std::string, std::less<>> kNoValue{
      "wrong", "off", "incorrect", "not right", "outdated", "old", "different", "changed", "out of date", "a bit off"};
  // The comparison is with the whole value, so "off" alone is refused while a longer value
  // containing that word still passes.
  if (value.empty() || kNoValue.contains(match_form(value))) return;
  switch (member) {
    case Member::Name:
      if (auto n = name_from_answer(value); !n.empty()) facts.first_name = n;
      break;
    case Member::Business: facts.business = business_from_answer(value); break;
    case Member::Product: facts.product = value; break;
    // The user has said this is the price, so a bare number is enough here: "800" has no currency
    // or period and find_price gives nothing, but its digits let it through. A value without
    // digits, such as "lower", changes nothing.
    case Member::Price: {
      auto price = find_price(value);
      if (!price.empty())
        facts.price = price;
      else if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        facts.price = value;
      break;
    }
    case Member::Target: facts.target = target_from_text(value); break;
    case Member::Experience: facts.experience = value; break;
    case Member::Challenges: facts.challenges = value; break;
    case Member::Goals: facts.goals = value; break;
    case Member::Availability: facts.availability = value; break;
    case Member::Tone: facts.tone = value; break;
  }
}

// Applies what a correction or an update request says to change: "Change my price to $800", "the tone
// should be more direct", "I sell to dentists now", "we sell HVAC tune-ups to landlords", "we're called
// Acme now", "my goal is a booked demo". Members it does not name stay as they were.
void apply_change(const std::string& answer, GuideFacts& facts) {
  // "change my X to …", "my X is now …", "X: …" for each member's words.
  static const auto forms = [] {
    // Holds three patterns per member, in the order change request, "my X is", "X:". They are
    // built once, on the first call, and reused.
    std::vector<std::pair<Member, LinearPattern>> out;
    for (const auto& mw : kMemberWords) {
      const std::string words(mw.words);
      for (const std::string& form : {R"(\b(?:change|set|update|switch|make|move)\s+(?:my|our|the)?\s*(?:)" + words +
                                          R"()\s+(?:to|as|into)\s+(.+))",
                                      R"(\b(?:my|our|the)\s+(?:new\s+)?(?:)" + words +
                                          R"()\s+(?:is|are|should be|will be|'s)\s+(?:now\s+|actually\s+)?(.+))",
                                      R"(^\s*(?:new\s+)?(?:)" + words + R"()\s*(?::|=|-)\s*(.+))"}) {
        out.emplace_back(mw.member, LinearPattern(form, kAnyCase));
      }
    }
    return out;
  }();
  std::set<Member> named;  // a member named outright takes the value; a price elsewhere belongs to it
  for (const auto& [member, form] : forms) {
    // The first form that matches settles the member, and its remaining forms are skipped.
    if (named.contains(member)) continue;
    if (auto m = form.search(answer)) {
      set_member(member, m->str(1), facts);
      named.insert(member);
    }
  }
  // Members named outright keep what they were given; the readings below only fill in the rest.
  GuideFacts given = facts;

  // "I sell to dentists now", "we sell HVAC tune-ups to landlords", "we're selling X".
  static const LinearPattern sells(
      R"(\b(?:i|we|i'm|im|we're|were|i am|we are)\s+(?:now\s+|actually\s+|mostly\s+|mainly\s+)*(?:sell(?:ing)?|offer(?:ing)?|provide|providing)\s+(.+))",
      kAnyCase);
  if (auto m = sells.search(answer)) {
    // The amount is taken out first, as in read_offer; the price itself is read from the full
    // answer further down.
    std::string rest = price_pattern().replace(m->groups[1], " ");
    rest = strip_prefix(rest, {"now", "mostly", "mainly"});
    std::string low = lower(rest);
    std::size_t to = low.starts_with("to ") ? 0 : low.find(" to ");
    if (to != std::string::npos) {
      std::string buyers = rest.substr(to == 0 ? 3 : to + 4);
      if (!change_value(buyers).empty()) facts.target = target_from_text(change_value(buyers));
      rest = to == 0 ? std::string() : rest.substr(0, to);
    }
    std::string product = change_value(rest);
    for (std::string_view tail : {" for", " at", " and", " starting"}) {
      if (lower(product).ends_with(tail)) product = trim_answer(product.substr(0, product.size() - tail.size()));
    }
    // "We sell it to landlords" tells about the buyers alone; without this list the product would
    // become "it".
    static const std::set<std::string, std::less<>> kPronouns{"it", "them", "this", "that", "these", "those", ""};
    if (!kPronouns.contains(lower(product))) facts.product = product;
  }
  // "We work with landlords now", "we target dentists".
  static const LinearPattern works_with(R"(\b(?:i|we)\s+(?:now\s+)?(?:work with|target|focus on|serve)\s+(.+))",
                                        kAnyCase);
  if (auto m = works_with.search(answer)) facts.target = target_from_text(change_value(m->str(1)));
  // "We're called Acme Roofing now", "we rebranded to Acme".
  static const LinearPattern renamed(
      R"(\b(?:(?:we're|were|we are|it's|its|it is)\s+(?:now\s+)?called|renamed(?:\s+it)?\s+to|rebranded\s+(?:to|as))\s+(.+))",
      kAnyCase);
  if (auto m = renamed.search(answer)) facts.business = change_value(m->str(1));
  if (auto n = volunteered_name(answer); !n.empty()) facts.first_name = n;
  if (auto p = find_price(answer); !p.empty()) facts.price = p;
  // "Make my lines more casual", "I want it to sound more confident".
  static const LinearPattern tone(
      R"((?:\b(?:sound|be|lines?|it|them|me)\s+(?:a\s+bit\s+|a\s+little\s+)?|^\s*(?:a\s+bit\s+)?)((?:more|less)\s+[a-z-]+(?:\s+and\s+[a-z-]+)?))",
      kAnyCase);
  // The captured part starts at "more" or "less", so "Make my lines more casual" stores "more
  // casual". A second adjective joined by "and" is kept as well.
  if (auto m = tone.search(answer)) facts.tone = m->str(1);
  // "A great call now ends with a booked demo".
  static const LinearPattern goal(R"(\bgreat\s+call\s+(?:now\s+)?(?:ends?\s+with|is\s+when|means)\s+(.+))", kAnyCase);
  if (auto m = goal.search(answer)) facts.goals = change_value(m->str(1));
  static const LinearPattern struggle(R"(\bi\s+(?:now\s+)?struggle\s+(?:most\s+)?with\s+(.+))", kAnyCase);
  if (auto m = struggle.search(answer)) facts.challenges = change_value(m->str(1));
  static const LinearPattern calling(
      R"(\b(?:i've|ive|i have)\s+(?:now\s+)?(?:been\s+)?(?:cold[- ]?)?call(?:ing|ed)\s+(?:people\s+)?(?:for\s+)?(.+))",
      kAnyCase);
  // Stores the whole answer, not the captured tail: experience_level later searches it for amounts
  // such as "3 years", and the profile notes quote it.
  if (calling.search(answer)) facts.experience = trim_answer(answer);
  // Undoes what the looser readings did to members named outright. In "Change my price to 800, up
  // from $600 a month" the form stores "800", find_price then replaces it with "from $600 a
  // month", and this line puts "800" back.
  for (Member member : named) member_field(facts, member) = member_field(given, member);
}

// Reads a user message as the answer to the given topic. Unlike apply_volunteered it replaces what
// is already there, because the user was asked directly.
void apply_answer(GuideTopic topic, const std::string& answer, GuideFacts& facts) {
  // These topics must pass the skip test below. A "no" to the summary still has to reach the
  // comparison that sets last_change_applied; otherwise a true left by an earlier correction would
  // stay and guide_reply would answer "Thanks, updated."
  const bool changes = topic == GuideTopic::Correction || topic == GuideTopic::Summary || topic == GuideTopic::Update;
  // An answer without a word in it (blanks, dots, stray control characters) says nothing, as a skip does.
  if ((is_skip(answer) || match_form(answer).empty()) && !changes) return;
  switch (topic) {
    case GuideTopic::Name:
      if (auto n = name_from_answer(answer); !n.empty()) facts.first_name = n;
      break;
    case GuideTopic::Business: facts.business = business_from_answer(answer); break;
    case GuideTopic::Offer:
      if (auto p = find_price(answer); !p.empty()) facts.price = p;
      // read_offer fills the product only when it is empty, so the old one is dropped first. The
      // target is not cleared, so buyers named in this answer count only when none are known.
      facts.product.clear();
      read_offer(answer, facts);
      break;
    case GuideTopic::Price:
      facts.price = find_price(answer);
      // An answer without an amount, such as "it depends on the roof", is kept in words rather
      // than dropped.
      if (facts.price.empty()) facts.price = cut_clause(answer);
      break;
    case GuideTopic::Target: facts.target = target_from_text(answer); break;
    case GuideTopic::Experience: facts.experience = trim_answer(answer); break;
    case GuideTopic::Challenges: facts.challenges = trim_answer(answer); break;
    case GuideTopic::Goals: {
      // "A great call ends with a booked inspection" → "a booked inspection".
      static const LinearPattern lead_in(
          R"(^\s*(?:for me,?\s+)?(?:a\s+)?(?:great|good|perfect)\s+call(?:\s+for\s+me)?\s+(?:would\s+)?(?:ends?\s+with|end\s+with|is\s+when|is|be|means|looks\s+like)\s+)",
          kAnyCase);
      facts.goals = trim_answer(lead_in.replace(answer, ""));
      break;
    }
    case GuideTopic::Availability: facts.availability = trim_answer(answer); break;
    case GuideTopic::Tone: facts.tone = trim_answer(answer); break;
    case GuideTopic::Correction:
    case GuideTopic::Summary:
    case GuideTopic::Update: {
      const Members before = members(facts);
      apply_change(answer, facts);
      // The result is judged by comparing values, not by whether a pattern matched, so restating
      // what was already stored counts as no change and is not recorded as a correction.
      facts.last_change_applied = members(facts) != before;
      if (facts.last_change_applied) facts.corrections.push_back(trim_answer(answer));
      break;
    }
  }
}

// Tells whether a question can be left out. Any reply closes its topic, even a skip, so the user
// is not asked again for something they declined to tell.
bool answered(const GuideFacts& f, GuideTopic t, const std::set<GuideTopic>& replied) {
  if (replied.contains(t)) return true;
  switch (t) {
    case GuideTopic::Name: return !f.first_name.empty();
    case GuideTopic::Business: return !f.business.empty();
    case GuideTopic::Offer: return !f.product.empty();
    case GuideTopic::Price: return !f.price.empty();
    case GuideTopic::Target: return !f.target.empty();
    // The remaining topics are not read from volunteered text, so a reply is needed to close them.
    default: return false;
  }
}

std::string or_text(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// Each text must contain the key that kQuestionKeys lists for its topic. Rewording one without the
// other would make the next replay miss the question, and the user's answer to it with it.
std::string question_text(GuideTopic t, const GuideFacts& f) {
  switch (t) {
    case GuideTopic::Name: return "First up, what's your name?";
    case GuideTopic::Business: return "What's the name of your business?";
    case GuideTopic::Offer:
      return f.business.empty() ? "What do you sell, and roughly what does it cost?"
                                : "What does " + f.business + " sell, and roughly what does it cost?";
    case GuideTopic::Price: return "And what's the ballpark price a customer pays? A rough range is fine.";
    case GuideTopic::Target:
      return "Who do you usually sell to? An industry or the kind of person who buys is perfect.";
    case GuideTopic::Experience: return "How much cold calling have you done so far? Brand new is totally fine.";
    case GuideTopic::Challenges: return "What feels hardest about cold calls for you right now?";
    case GuideTopic::Goals: return "And what would a great call look like for you, what's the win?";
    case GuideTopic::Availability:
      return "When can you usually meet with prospects, or when are your visit or demo slots? Something like "
             "\"weekday afternoons\" or \"Tuesdays and Thursdays\" is perfect.";
    case GuideTopic::Tone:
      return "Last one: what tone should your lines have, friendly and relaxed, straight to the point, or "
             "polished and professional?";
    default: return {};
  }
}

// Makes the short reaction put before the next question. It is empty when the last message did not
// answer a question. Members can still be empty after a skip, hence the neutral variants.
std::string acknowledgement(const GuideFacts& f) {
  if (!f.just_answered) return {};
  switch (*f.just_answered) {
    case GuideTopic::Name:
      return f.first_name.empty() ? "Nice to meet you!" : "Nice to meet you, " + f.first_name + "!";
    case GuideTopic::Business: return f.business.empty() ? "Got it." : f.business + ", love it.";
    case GuideTopic::Offer: return f.product.empty() ? "Got it." : "Got it, " + inside_sentence(f.product) + ".";
    case GuideTopic::Price: return "Good to know.";
    case GuideTopic::Target: return "Perfect, that helps me tune your openers.";
    case GuideTopic::Experience: {
      auto level = experience_level(f.experience);
      if (level == "first_time") return "Everyone starts somewhere, and you'll have a line ready every time.";
      if (level == "experienced") return "Nice, you've been around the block.";
      return "Good, you've got some reps in.";
    }
    case GuideTopic::Challenges: return "That's really common, and very fixable.";
    case GuideTopic::Goals: return "Love that.";
    case GuideTopic::Availability:
      return f.availability.empty() ? "No problem, I'll keep the times open."
                                    : "Great, I'll use those times when you book.";
    default: return {};
  }
}

std::string summary_text(const GuideFacts& f) {
  std::string out = f.first_name.empty() ? "Perfect, thank you! " : "Perfect, thanks " + f.first_name + "! ";
  out += "Here's what I've got: you";
  if (!f.business.empty()) out += "'re with " + f.business + " and";
  out += " sell " + or_text(inside_sentence(f.product), "your service");
  if (!f.price.empty()) out += " (" + f.price + ")";
  out += " to " + or_text(f.target, "your customers") + ".";
  if (!f.goals.empty()) out += " A great call for you: " + inside_sentence(f.goals) + ".";
  if (const std::string when = availability_words(f.availability); !when.empty())
    out += " Your booking lines will offer " + when + ".";
  out += " I'll keep your lines " + lower(or_text(f.tone, "friendly and natural")) +
         ". Give me a second while I set up your assistant. <<READY>>";
  return out;
}

}  // namespace

// Turns the request body into messages and stops at the first entry that does not fit, so a caller
// gets a complete list or an error. An empty array is accepted, and guide_reply answers it with
// the greeting.
Expected<std::vector<GuideMessage>> parse_guide_messages(const Json& body) {
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
    return fail("body must be an object with a `messages` array");
  }
  std::vector<GuideMessage> out;
  for (const auto& m : body["messages"]) {
    // Presence and type are tested before the values are read, and the order of the conditions
    // matters: each lookup comes after the contains check for its key.
    if (!m.is_object() || !m.contains("role") || !m["role"].is_string() || !m.contains("content") ||
        !m["content"].is_string()) {
      return fail("each message needs string `role` and `content`");
    }
    auto role = m["role"].get<std::string>();
    if (role != "user" && role != "assistant") return fail("message role must be \"user\" or \"assistant\"");
    out.push_back({std::move(role), m["content"].get<std::string>()});
  }
  return out;
}

// Replays the conversation in order, keeping the topic of the latest assistant message. If several
// user messages follow one question, each is applied to it, and later ones overwrite earlier ones.
GuideFacts read_guide_facts(const std::vector<GuideMessage>& messages) {
  GuideFacts facts;
  std::optional<GuideTopic> open;  // the question the next user message answers
  for (const auto& m : messages) {
    if (m.role == "assistant") {
      open = question_topic(m.content);
      // An assistant message that asks what looked off clears the update flag, and the update
      // opening below sets it. Other messages leave it alone, so it carries through the "couldn't
      // tell what to change" retry.
      if (open == GuideTopic::Correction) facts.updating_saved_profile = false;
      if (lower(m.content).find(kUpdateOpening) != std::string::npos) facts.updating_saved_profile = true;
      if (open) facts.asked.push_back(*open);
      facts.last_question = open;
      // Cleared at each assistant message, so just_answered is set at the end only if the
      // conversation ends with a user reply to a recognised question.
      facts.just_answered.reset();
      continue;
    }
    // Volunteered facts first, so a direct answer to the question asked wins over a guess.
    apply_volunteered(m.content, facts);
    if (open) {
      apply_answer(*open, m.content, facts);
      facts.just_answered = open;
    }
  }
  return facts;
}

// Chooses the next assistant message. It greets when the user has not written yet, then handles
// replies to the summary, a correction or an update, then asks the first open question, and gives
// the summary when none is left.
std::string guide_reply(const std::vector<GuideMessage>& messages) {
  GuideFacts facts = read_guide_facts(messages);
  if (messages.empty() || std::none_of(messages.begin(), messages.end(), [](auto& m) { return m.role == "user"; })) {
    return "Hey, I'm Ruvi. I'll get you set up with a couple quick questions, no wrong answers. " +
           question_text(GuideTopic::Name, facts);
  }
  if (facts.just_answered &&
      (*facts.just_answered == GuideTopic::Summary || *facts.just_answered == GuideTopic::Correction ||
       *facts.just_answered == GuideTopic::Update)) {
    // last_change_applied is tested before the dismissal, so "Perfect, but change my price to
    // $800" counts as a change although it opens with "perfect". The new summary invites another
    // correction in the next turn.
    if (facts.last_change_applied) return "Thanks, updated. " + summary_text(facts);
    // just_answered is set only by a user message with no assistant message after it, so the last
    // message is the reply being judged.
    if (is_dismissal(messages.back().content)) {
      // Onboarding goes on with the profile as it was; the update dialog saves nothing.
      if (!facts.updating_saved_profile) return "No problem, we'll keep it as it is. " + summary_text(facts);
      return "No problem, I've left everything as it was. Want to tweak anything else? Just tell me, or close this "
             "window.";
    }
    // Contains the key "couldn't tell what to change", so the user's next try is read as an update
    // again.
    return "Sorry, I couldn't tell what to change from that. Could you put it like \"Change my price to $800\" or "
           "\"I sell to dentists now\"?";
  }
  // Collects the topics that got a reply at any point, which facts do not hold: just_answered
  // knows the last one alone, and an empty member does not show that its question was skipped.
  std::set<GuideTopic> replied;
  {
    std::optional<GuideTopic> open;
    for (const auto& m : messages) {
      if (m.role == "assistant")
        open = question_topic(m.content);
      else if (open)
        replied.insert(*open);
    }
  }
  static constexpr std::array kOrder{
      GuideTopic::Name,       GuideTopic::Business,   GuideTopic::Offer, GuideTopic::Price,        GuideTopic::Target,
      GuideTopic::Experience, GuideTopic::Challenges, GuideTopic::Goals, GuideTopic::Availability, GuideTopic::Tone};
  // The loop returns at the first open topic, so one question goes out per turn. If the offer was
  // "roof repairs, about $800", the price is filled by then and the next question is about the
  // target.
  for (auto topic : kOrder) {
    if (topic == GuideTopic::Price) {
      // Asked on its own only when the offer came without one, and only once.
      bool asked = std::find(facts.asked.begin(), facts.asked.end(), GuideTopic::Price) != facts.asked.end();
      if (!facts.price.empty() || asked) continue;
    } else if (answered(facts, topic, replied)) {
      continue;
    }
    // The acknowledgement belongs to the previous answer, while the question may be several topics
    // further on when facts in between were volunteered.
    std::string ack = acknowledgement(facts);
    return ack.empty() ? question_text(topic, facts) : ack + " " + question_text(topic, facts);
  }
  return summary_text(facts);
}

// Sorts a free-text answer into first_time, beginner, intermediate or experienced. A stated
// duration decides if there is one; otherwise phrase groups are tried in turn. extract_profile
// looks the result up in a table, so a new level needs an entry there.
std::string experience_level(const std::string& answer) {
  std::string f = match_form(answer);
  static const LinearPattern years(R"((\d+)\s*(?:\+\s*)?(year|yr|month|week))");
  if (auto m = years.search(f)) {
    // Saturating: "99999999999 years" is a lot of years, not an error.
    int n = std::numeric_limits<int>::max();
    // from_chars leaves n unchanged when the digits do not fit an int, so the preset maximum
    // stands.
    std::from_chars(m->groups[1].data(), m->groups[1].data() + m->groups[1].size(), n);
    std::string unit = m->str(2);
    // Weeks and months give beginner for any count above zero. Years split at three: "2 years" is
    // intermediate, "3 years" is experienced.
    if (unit != "year" && unit != "yr")
      return n >= 6 && unit == "month" ? "beginner" : (n == 0 ? "first_time" : "beginner");
    return n >= 3 ? "experienced" : "intermediate";
  }
  auto any = [&](std::initializer_list<std::string_view> phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](auto p) { return has_phrase(f, p); });
  };
  // The groups are ordered so that a telling phrase is tried before a weaker one it overlaps with:
  // "brand new" before "new", "a few years" by its "years" before "a few", "some experience"
  // before "some".
  if (any({"never", "first time", "brand new", "none", "zero", "not at all", "havent", "no experience",
           "total newbie"})) {
    return "first_time";
  }
  if (any({"years", "decade", "veteran", "experienced", "lots", "a lot", "tons", "plenty", "expert", "pro",
           "all the time", "every day", "daily"})) {
    return "experienced";
  }
  if (any({"thousands", "thousand"})) return "experienced";
  if (any({"a year", "a while", "hundred", "hundreds", "some experience", "decent", "intermediate", "comfortable",
           "regularly", "a fair bit", "quite a few"})) {
    return "intermediate";
  }
  if (any({"a little", "a bit", "a few", "some", "beginner", "new", "not much", "couple", "months", "weeks", "rarely",
           "barely"})) {
    return "beginner";
  }
  // Nothing said counts as no experience; words that fit no group are taken as a little.
  return f.empty() ? "first_time" : "beginner";
}

// Builds the saved profile from the same replay the chat uses: first the plain members, then notes
// quoting the user, then a recap in full sentences. Missing facts become empty strings in the
// members, a default tone, or neutral phrases such as "your buyers" in the recap.
OrderedJson extract_profile(const std::vector<GuideMessage>& messages) {
  GuideFacts f = read_guide_facts(messages);
  std::string level = experience_level(f.experience);
  // One answer may name several challenges. They are all stored, but the recap sentences use the
  // first one.
  std::vector<std::string> challenges = split_list(f.challenges);
  std::string tone = f.tone.empty() ? "friendly and natural" : lower(f.tone);
  std::string goals = f.goals.empty() ? "" : capitalize(f.goals);

  OrderedJson p;
  p["firstName"] = f.first_name;
  p["businessName"] = f.business;
  p["offer"] = {{"productType", f.product.empty() ? "" : capitalize(f.product)}, {"pricePoint", f.price}};
  p["target"] = {{"industry", f.target}};
  p["experienceLevel"] = level;
  p["challenges"] = challenges;
  p["goals"] = goals;
  p["tone"] = tone;
  // Added after the members every profile has: the booking lines offer these times. Old profiles have none.
  p["availability"] = availability_words(f.availability);

  // Quotes the experience answer and each applied correction as the user wrote them, so wording
  // that the members do not keep is still in the profile.
  std::string notes;
  if (!f.experience.empty()) notes += "Cold-calling experience in their words: \"" + f.experience + "\".";
  for (const auto& c : f.corrections) {
    if (!c.empty()) notes += std::string(notes.empty() ? "" : " ") + "Correction: \"" + c + "\".";
  }
  p["notes"] = notes;

  std::string product = f.product.empty() ? "your offer" : inside_sentence(f.product);
  std::string buyers = f.target.empty() ? "your buyers" : f.target;
  std::vector<std::string> learnings;
  // With all facts known this reads "At Acme you sell roof repairs at $800."; without business and
  // price it is "You sell roof repairs."
  learnings.push_back((f.business.empty() ? std::string("You") : "At " + f.business + " you") + " sell " + product +
                      (f.price.empty() ? "" : " at " + f.price) + ".");
  learnings.push_back("Your buyers are " + buyers + ".");
  static const std::map<std::string, std::string> kLevelText{
      {"first_time", "You're new to cold calling"},
      {"beginner", "You've made a few cold calls"},
      {"intermediate", "You've got a fair amount of cold calling behind you"},
      {"experienced", "You're an experienced cold caller"}};
  const bool hard_part_is_clause = !challenges.empty() && reads_as_clause(challenges.front());
  std::string hard_part;
  if (challenges.empty()) {
    hard_part = ".";
  } else if (hard_part_is_clause) {
    hard_part = ", and what feels hardest right now, in your words: \"" + challenges.front() + "\".";
  } else {
    hard_part = ", and " + inside_sentence(challenges.front()) + " feels hardest right now.";
  }
  // at throws on an unknown key; it finds one here because the table covers the four levels
  // experience_level can return.
  learnings.push_back(kLevelText.at(level) + hard_part);
  if (!goals.empty()) learnings.push_back("A great call, for you: " + inside_sentence(goals) + ".");

  std::vector<std::string> approach;
  if (challenges.empty()) {
    approach.push_back("We'll have a line ready for every objection " + buyers + " tend to raise.");
  } else {
    approach.push_back("When " +
                       (hard_part_is_clause ? std::string("that moment") : inside_sentence(challenges.front())) +
                       " comes up, you'll see a line written for " + buyers + ".");
  }
  // A goal that is a clause, such as "They book a demo", cannot follow "toward", so it is only
  // pointed to. Otherwise "A booked demo", capitalised above for the profile, gets its small
  // letter back.
  std::string aim = goals.empty()            ? "a booked next step"
                    : reads_as_clause(goals) ? "that goal"
                                             : inside_sentence(goals);
  approach.push_back("Every suggestion will sound " + tone + " and keep you moving toward " + aim + ".");
  if (level == "first_time" || level == "beginner") {
    approach.push_back("One short line at a time, with an opener ready the moment the call connects.");
  }
  p["recap"] = {{"learnings", learnings}, {"approach", approach}};
  return p;
}

}  // namespace vocaro::services
