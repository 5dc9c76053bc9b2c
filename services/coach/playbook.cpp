/*
 * Turns a JSON list of cards into a Playbook and a seller's profile into slot values, and builds
 * spoken lines from templates. Playbook::parse checks cards through parse_card and stops at the
 * first problem; merged lays a user's playbook over a base one. seller_slots reads a loosely
 * filled profile and leaves gaps empty where it finds nothing. render_line fills a template from a
 * slot map, and apply_tone rewords a line. Templates are checked on load, so template_problem and
 * render_line must keep agreeing on how brackets and braces are read.
 */
#include "coach/playbook.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "coach/linear_pattern.hpp"
#include "coach/text_util.hpp"
#include "core/json_depth.hpp"

namespace vocaro::services {

// Generated at build time from default_playbook.json.
extern const char* const kDefaultPlaybookText;

namespace {

// The names a template may use; a card with any other is refused on load. seller_slots fills seven
// of them: firstName, business, offer, buyers, price, nextStep and availability. The rest must be
// put into the map given to render_line, or the template needs a fallback or an optional part.
constexpr std::string_view kSlots[] = {"firstName",  "business",   "offer",     "price",    "buyers",
                                       "competitor", "theirWords", "theirTime", "nextStep", "ack",
                                       "agreed",     "channel",    "theirDay",  "duration", "availability"};

// Takes exact names only, as playbooks write them. A seller's free wording about tone is read in
// seller_slots.
std::optional<Tone> tone_from_text(std::string_view t) {
  if (t == "friendly") return Tone::Friendly;
  if (t == "direct") return Tone::Direct;
  if (t == "formal") return Tone::Formal;
  return std::nullopt;
}

// Serves cards and profiles alike: in a card an unknown word is an error, in a profile it just
// leaves the experience unset.
std::optional<Experience> experience_from_text(std::string_view t) {
  if (t == "first_time") return Experience::FirstTime;
  if (t == "beginner") return Experience::Beginner;
  if (t == "intermediate") return Experience::Intermediate;
  if (t == "experienced") return Experience::Experienced;
  return std::nullopt;
}

// Checks a template's syntax and slot names; answers the problem, or "" when there is none.
std::string template_problem(std::string_view line) {
  if (trim(line).empty()) return "is empty";
  // Stays at 0 or 1, as optional parts cannot nest: render_line has room for one part at a time.
  int brackets = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '[') {
      if (++brackets > 1) return "has an optional part inside another";
    } else if (c == ']') {
      if (--brackets < 0) return "has a ']' without its '['";
    } else if (c == '{') {
      auto close = line.find('}', i);
      if (close == std::string_view::npos) return "has a '{' without its '}'";
      std::string_view inner = line.substr(i + 1, close - i - 1);
      // Without a '|' the search gives npos and substr takes the whole inner text, so {price} and
      // {price|a fair price} both yield "price".
      std::string_view name = inner.substr(0, inner.find('|'));
      if (std::find(std::begin(kSlots), std::end(kSlots), name) == std::end(kSlots)) {
        return "unknown slot {" + std::string(name) + "}";
      }
      // Jumps over the slot, so any '}' the loop itself meets is a stray one. Brackets inside a
      // fallback are not counted either, and render_line skips them in the same way.
      i = close;
    } else if (c == '}') {
      return "has a '}' without its '{'";
    }
  }
  if (brackets != 0) return "has a '[' without its ']'";
  return {};
}

// Reads a member that may be one text or a list, converting each with `convert`. A missing member
// gives an empty list and no error; the first value that is not a text or is unknown fails the
// card, with its path in the message, such as cards[3].stage.
template <class T, class F>
Expected<std::vector<T>> texts_to(const Json& card, const char* key, F convert, const std::string& where) {
  std::vector<T> out;
  auto it = card.find(key);
  if (it == card.end()) return out;
  Json list = it->is_string() ? Json::array({*it}) : *it;
  if (!list.is_array()) return fail(where + "." + key + ": must be a text or a list of texts");
  for (const auto& v : list) {
    if (!v.is_string()) return fail(where + "." + key + ": must be a text or a list of texts");
    auto value = convert(v.get<std::string>());
    if (!value) return fail(where + "." + key + ": unknown value \"" + v.get<std::string>() + "\"");
    out.push_back(*value);
  }
  return out;
}

// Builds one card or answers the first problem found, with `where` as the start of the path.
// Required are id, category, technique and line; a member left out otherwise keeps the default
// Card gives it.
Expected<Card> parse_card(const Json& j, const std::string& where) {
  if (!j.is_object()) return fail(where + ": must be an object");
  Card card;
  // A member of another type counts as absent: a required one is then reported as missing, while a
  // "move" that is no text is passed over.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("id");
  if (!id || trim(*id).empty()) return fail(where + ".id: missing");
  card.id = *id;
  auto category = text("category");
  if (!category) return fail(where + ".category: missing");
  auto c = category_from_text(*category);
  if (!c) return fail(where + ".category: unknown category \"" + *category + "\"");
  card.category = *c;
  auto stages = texts_to<Stage>(j, "stage", stage_from_text, where);
  if (!stages) return fail(stages.error());
  card.stages = *stages;
  auto signals = texts_to<Signal>(j, "signal", signal_from_text, where);
  if (!signals) return fail(signals.error());
  card.signals = *signals;
  // Pairs each key with the address of its field, so the five flags share one check and one
  // assignment.
  for (auto [key, slot] :
       {std::pair{"callStart", &card.call_start}, std::pair{"pain", &card.pain},
        std::pair{"introduced", &card.introduced}, std::pair{"hard", &card.hard}, std::pair{"agreed", &card.agreed}}) {
    if (auto it = j.find(key); it != j.end()) {
      if (!it->is_boolean()) return fail(where + "." + key + ": must be true or false");
      *slot = it->get<bool>();
    }
  }
  if (auto it = j.find("onsite"); it != j.end()) {
    if (!it->is_boolean()) return fail(where + ".onsite: must be true or false");
    card.onsite = it->get<bool>();
  }
  if (auto it = j.find("fixedTimes"); it != j.end()) {
    if (!it->is_boolean()) return fail(where + ".fixedTimes: must be true or false");
    card.fixed_times = it->get<bool>();
  }
  if (auto move = text("move")) {
    // "answer:price" answers a question; "dig", "book", "confirm", … move the call.
    const auto colon = move->find(':');
    // Without a colon, substr takes the whole text. For "answer:price" the colon is at 6, which
    // gives "answer" here and "price" below.
    auto m = move_from_text(move->substr(0, colon));
    if (!m) return fail(where + ".move: unknown move \"" + *move + "\"");
    card.move = *m;
    if (colon != std::string::npos) {
      auto ask = ask_from_text(move->substr(colon + 1));
      // Only Answer may carry a topic, so "book:price" is refused although both halves may be
      // known words. A bare "answer" passes and leaves card.answers alone.
      if (!ask || *m != Move::Answer) return fail(where + ".move: unknown move \"" + *move + "\"");
      card.answers = *ask;
    }
  }
  auto technique = text("technique");
  if (!technique || trim(*technique).empty()) return fail(where + ".technique: missing");
  card.technique = *technique;
  auto line = text("line");
  if (!line) return fail(where + ".line: missing");
  // Checked at load so that a bad template is reported with its card and not found out in the
  // middle of a call.
  if (auto problem = template_problem(*line); !problem.empty()) return fail(where + ".line: " + problem);
  card.line = *line;
  if (auto it = j.find("prefer"); it != j.end()) {
    if (!it->is_object()) return fail(where + ".prefer: must be an object");
    auto exp = texts_to<Experience>(*it, "experience", experience_from_text, where + ".prefer");
    if (!exp) return fail(exp.error());
    card.experience = *exp;
    auto tones = texts_to<Tone>(*it, "tone", tone_from_text, where + ".prefer");
    if (!tones) return fail(tones.error());
    card.tones = *tones;
  }
  if (auto it = j.find("strength"); it != j.end()) {
    // The type is tested first, so the comparisons see integers only; 2.0 is a floating-point
    // number in JSON terms here and is refused.
    if (!it->is_number_integer() || *it < 1 || *it > 3) return fail(where + ".strength: must be 1, 2 or 3");
    card.strength = it->get<int>();
  }
  return card;
}

// Removes leading phrases again and again until none fits, so they may come in a chain: with the
// price leads, "usually it costs 500" becomes "it costs 500" and then "500". A lead must be
// followed by a blank, which keeps "in" from biting into "inspection", and a text made of one lead
// alone is left as it is.
std::string strip_lead(std::string text, std::initializer_list<std::string_view> leads) {
  bool again = true;
  while (again) {
    again = false;
    text = trim(text);
    // Only the comparison uses the lowered copy; the cut is made in the original, so the user's
    // capitals survive.
    std::string low = lower(text);
    for (auto lead : leads) {
      if (low.starts_with(lead) && low.size() > lead.size() && low[lead.size()] == ' ') {
        text = text.substr(lead.size() + 1);
        again = true;
        break;
      }
    }
  }
  return text;
}

// The user's own words as they sit inside a sentence: no end punctuation, a capital kept only where the
// word needs it ("Roof repairs" → "roof repairs", "SunPower installs" stays).
std::string inside(std::string text) {
  text = trim_answer(text);
  while (!text.empty() && (text.back() == '!' || text.back() == '?' || text.back() == ':')) text.pop_back();
  // A capital is lowered only when a small letter follows, so "CRM tools" and a lone "I" keep
  // theirs.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    auto first_word = text.substr(0, text.find(' '));
    // Skipping the first letter is valid because the test above has shown the word is not empty.
    // In "SunPower" the P is found and the word stays as typed.
    const bool inner_capital =
        std::any_of(first_word.begin() + 1, first_word.end(), [](unsigned char ch) { return std::isupper(ch); });
    if (!inner_capital) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return trim(text);
}

// Missing members, other types and an `obj` that is no object all give "", so callers need no
// checks of their own.
std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? trim(it->get<std::string>()) : std::string{};
}

// The texts in a value, blank-separated: a tone may come as a list ("friendly", "direct"). The walk keeps
// its own stack and stops at the host's depth limit, so no profile can run it out of stack.
std::string texts_within(const Json& value) {
  std::string out;
  std::vector<std::pair<const Json*, int>> todo{{&value, 1}};
  while (!todo.empty()) {
    // Copies the pair out before pop_back, since a reference to it would dangle.
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (node->is_string()) {
      if (!out.empty()) out += ' ';
      out += node->get_ref<const std::string&>();
    } else if (node->is_structured() && depth < kMaxJsonDepth) {
      // Children are pushed last to first, so they pop in their stored order: ["warm", ["short"]]
      // gives "warm short". Object keys are not read, and a container at the depth limit is left
      // unopened.
      for (auto it = node->crbegin(); it != node->crend(); ++it) todo.push_back({&*it, depth + 1});
    }
  }
  return out;
}

// "a booked inspection" → "an inspection"; else the first such noun in the offer ("Roof repairs and inspections").
std::string next_step_from(const std::string& goals, const std::string& offer) {
  // The order of the table decides, not the order in the text: "a quote or an inspection" gives
  // "an inspection". Hence "site visit" must stay ahead of "visit", which would otherwise win for
  // both.
  static const std::vector<std::pair<std::string_view, std::string_view>> kSteps{{"inspection", "an inspection"},
                                                                                 {"demo", "a demo"},
                                                                                 {"consultation", "a consultation"},
                                                                                 {"assessment", "an assessment"},
                                                                                 {"estimate", "an estimate"},
                                                                                 {"appointment", "an appointment"},
                                                                                 {"site visit", "a site visit"},
                                                                                 {"visit", "a visit"},
                                                                                 {"walkthrough", "a walkthrough"},
                                                                                 {"tour", "a tour"},
                                                                                 {"trial", "a trial"},
                                                                                 {"audit", "an audit"},
                                                                                 {"tasting", "a tasting"},
                                                                                 {"quote", "a quote"},
                                                                                 {"meeting", "a meeting"}};
  // The goals are searched through the whole table before the offer is looked at, so any step
  // named there wins.
  for (const std::string* source : {&goals, &offer}) {
    const std::string form = match_form(*source);
    for (auto [word, step] : kSteps) {
      if (has_phrase(form, word) || has_phrase(form, std::string(word) + "s")) return std::string(step);
    }
  }
  return {};
}

}  // namespace

// Answers a complete playbook or the first error; nothing half read gets out. The parser is told
// not to throw, so malformed text shows up as a discarded value.
Expected<Playbook> Playbook::parse(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("not valid JSON");
  if (!j.is_object()) return fail("must be a JSON object");
  Playbook p;
  if (auto it = j.find("mode"); it != j.end()) {
    // The comparison is with the JSON value itself, so a mode of another type, such as true, is
    // refused as well.
    if (*it != "extend" && *it != "replace") return fail("mode: must be \"extend\" or \"replace\"");
    p.replace_ = *it == "replace";
  }
  auto cards = j.find("cards");
  if (cards == j.end() || !cards->is_array()) return fail("cards: missing (a list of cards)");
  if (cards->empty()) return fail("cards: the list is empty");
  // Ids have to be unique within a playbook because merged finds the card to replace by its id.
  std::set<std::string> ids;
  for (std::size_t i = 0; i < cards->size(); ++i) {
    auto card = parse_card((*cards)[i], "cards[" + std::to_string(i) + "]");
    if (!card) return fail(card.error());
    if (!ids.insert(card->id).second)
      return fail("cards[" + std::to_string(i) + "].id: \"" + card->id + "\" is used twice");
    p.cards_.push_back(std::move(*card));
  }
  if (auto it = j.find("acknowledgements"); it != j.end()) {
    if (!it->is_object()) return fail("acknowledgements: must be an object of tone → list of texts");
    for (const auto& [key, list] : it->items()) {
      auto tone = tone_from_text(key);
      if (!tone) return fail("acknowledgements: unknown tone \"" + key + "\"");
      if (!list.is_array() || list.empty()) return fail("acknowledgements." + key + ": must be a list of texts");
      for (const auto& a : list) {
        // Together with the check for an empty list this keeps a rule others can lean on: a tone
        // present in acks_ has at least one text, and none is blank.
        if (!a.is_string() || trim(a.get<std::string>()).empty())
          return fail("acknowledgements." + key + ": must be a list of texts");
        p.acks_[*tone].push_back(trim(a.get<std::string>()));
      }
    }
  }
  return p;
}

// Parsed once, on the first call; C++ makes that initialisation safe across threads, and the
// reference stays valid until the program ends. Should parsing fail, the result is a Playbook
// without cards whose acks() still answers "Okay.".
const Playbook& Playbook::builtin() {
  static const Playbook p = [] {
    auto parsed = parse(kDefaultPlaybookText);
    // The file is checked by the tests; a broken build still coaches with the last-resort line.
    return parsed ? std::move(*parsed) : Playbook{};
  }();
  return p;
}

// Lays `user` over `base` and changes neither. With base cards a and b and user cards b and c,
// extending gives a, the user's b in its old place, then c. Replacing gives only the user's b and
// c, with a and the base's b kept in fallback_.
Playbook Playbook::merged(const Playbook& base, const Playbook& user) {
  Playbook out;
  out.acks_ = base.acks_;
  // A tone's list is replaced as a whole and not added to; tones the user leaves out keep the
  // base's texts.
  for (const auto& [tone, list] : user.acks_) out.acks_[tone] = list;
  std::vector<Card> own = user.cards_;
  // Marked on the copy before either mode uses it, so the user's cards can be told from the base's
  // after the merge.
  for (auto& card : own) card.own = true;
  if (user.replace_) {
    out.cards_ = std::move(own);
    out.fallback_ = base.cards_;
    out.replace_ = true;
    return out;
  }
  out.cards_ = base.cards_;
  for (const auto& card : own) {
    auto same = std::find_if(out.cards_.begin(), out.cards_.end(), [&](const Card& c) { return c.id == card.id; });
    if (same != out.cards_.end()) {
      *same = card;
    } else {
      out.cards_.push_back(card);
    }
  }
  return out;
}

// Falls back from the tone asked for to Friendly and then to a fixed text, so the list is never
// empty for a parsed playbook. The reference points into this playbook or to a static, so it must
// not outlive the playbook.
const std::vector<std::string>& Playbook::acks(Tone tone) const {
  static const std::vector<std::string> kNone{"Okay."};
  if (auto it = acks_.find(tone); it != acks_.end()) return it->second;
  if (auto it = acks_.find(Tone::Friendly); it != acks_.end()) return it->second;
  return kNone;
}

// Reduces an answer to words that fit inside a line: "We're usually free on weekday afternoons.
// Never Mondays though." loses "we're", "usually" and "free", then "on", then the second sentence,
// leaving "weekday afternoons". An empty result makes render_line use the template's fallback or
// drop the optional part.
std::string availability_words(std::string_view text) {
  std::string t = inside(std::string(text));
  for (char& ch : t) {
    // Must come before the stripping: strip_lead accepts only a blank after a lead, and the
    // sentence cut below looks for a blank too.
    if (ch == '\n' || ch == '\t') ch = ' ';
  }
  t = strip_lead(
      t, {"i",        "we",     "im",        "i'm",       "i am", "we're", "were",         "we are",        "usually",
          "normally", "mostly", "generally", "typically", "can",  "could", "can do",       "can meet",      "meet",
          "do",       "have",   "free",      "available", "open", "slots", "my slots are", "our slots are", "slots are",
          "any"});
  t = strip_lead(t, {"on", "in", "during"});
  // Anything after the first sentence is an aside ("Weekday afternoons. Never Mondays though.").
  for (std::string_view end : {". ", "! ", "? ", "; "}) {
    if (auto at = t.find(end); at != std::string::npos) t = t.substr(0, at);
  }
  // Run again because the cuts expose a new first word and perhaps new end punctuation.
  t = inside(t);
  if (match_form(t).empty() || match_form(t) == "any time" || match_form(t) == "anytime") return {};
  // "tuesdays and thursdays" → "Tuesdays and Thursdays".
  std::string low = lower(t);
  for (std::string_view day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}) {
    // Positions in `low` are used on `t`, so both must stay the same length. In "tuesdays and
    // thursdays" the hits are at 0 and 13.
    for (auto at = low.find(day); at != std::string::npos; at = low.find(day, at + 1)) {
      const bool starts_word = at == 0 || !std::isalpha(static_cast<unsigned char>(low[at - 1]));
      if (starts_word) t[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[at])));
    }
  }
  return t;
}

// Reads whatever the profile holds and never reports an error: missing or mistyped members leave
// empty slots. The order matters in places, as buyers are needed to shorten the product, and the
// shortened product is what the next step is looked up in.
SellerSlots seller_slots(const Json& profile) {
  SellerSlots s;
  s.slots["firstName"] = inside(text_member(profile, "firstName"));
  // inside() may have lowered the first letter, which a name needs back. The business name below
  // skips inside() and so keeps the capitals it was typed with.
  if (!s.slots["firstName"].empty()) s.slots["firstName"] = capitalize(s.slots["firstName"]);
  s.slots["business"] = trim_answer(text_member(profile, "businessName"));
  // Looked up with contains() first, because operator[] on a const JSON object requires the key to
  // exist.
  const Json offer = profile.is_object() && profile.contains("offer") ? profile["offer"] : Json();
  const Json target = profile.is_object() && profile.contains("target") ? profile["target"] : Json();
  std::string buyers =
      inside(strip_lead(text_member(target, "industry"), {"to", "for", "mostly", "mainly", "usually", "with"}));
  std::string product =
      inside(strip_lead(text_member(offer, "productType"),
                        {"we sell", "i sell", "we offer", "i offer", "we do", "i do", "selling", "we provide"}));
  // "payroll software to restaurants now" → "payroll software": the buyers have a slot of their own.
  for (std::string_view joint : {" to ", " for "}) {
    auto at = lower(product).find(joint);
    // Only the first 8 letters of the buyers are compared, so different endings still match:
    // "restaurant owners" and "restaurants" both give "restaura". When the buyers do not follow
    // the joint, the phrase belongs to the product and stays.
    if (at != std::string::npos && !buyers.empty() &&
        lower(product).find(lower(buyers).substr(0, std::min<std::size_t>(buyers.size(), 8)), at) !=
            std::string::npos) {
      product = trim(product.substr(0, at));
    }
  }
  // Trailing time words would read oddly in the middle of a line, so "restaurants now" becomes
  // "restaurants".
  for (std::string_view tail : {" now", " today"}) {
    if (lower(product).ends_with(tail)) product = trim(product.substr(0, product.size() - tail.size()));
    if (lower(buyers).ends_with(tail)) buyers = trim(buyers.substr(0, buyers.size() - tail.size()));
  }
  s.slots["offer"] = product;
  s.slots["buyers"] = buyers;
  s.slots["price"] =
      inside(strip_lead(text_member(offer, "pricePoint"),
                        {"usually", "normally", "typically", "generally", "it's", "its", "it is", "on average",
                         "it costs", "costs", "we charge", "i charge", "price is", "the price is"}));

  std::string goals = profile.is_object() && profile.contains("goals") && profile["goals"].is_string()
                          ? profile["goals"].get<std::string>()
                          : std::string{};
  s.slots["nextStep"] = next_step_from(goals, product);
  s.slots["availability"] = availability_words(text_member(profile, "availability"));

  std::string tone;
  if (profile.is_object() && profile.contains("tone")) tone = texts_within(profile["tone"]);
  const std::string tone_form = match_form(tone);
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return has_phrase(tone_form, w); });
  };
  // The first named tone leads: "straight to the point but friendly" is direct first.
  std::vector<std::pair<std::size_t, Tone>> named;
  // Gives the earliest position among the words present, or npos when there is none. Each call
  // sits behind any() with the same words, so a real position comes back; a word added to one of
  // the two lists has to go into the other.
  auto first_at = [&](std::initializer_list<std::string_view> words) {
    std::size_t at = std::string::npos;
    for (auto w : words) {
      if (has_phrase(tone_form, w)) at = std::min(at, tone_form.find(w));
    }
    return at;
  };
  if (any({"direct", "point", "blunt", "concise", "short", "straight", "no fluff", "brief", "punchy", "confident",
           "assertive"})) {
    named.push_back({first_at({"direct", "point", "blunt", "concise", "short", "straight", "no fluff", "brief",
                               "punchy", "confident", "assertive"}),
                     Tone::Direct});
  }
  if (any({"formal", "professional", "polite", "consultative", "corporate", "respectful", "polished"})) {
    named.push_back(
        {first_at({"formal", "professional", "polite", "consultative", "corporate", "respectful", "polished"}),
         Tone::Formal});
  }
  if (any({"friendly", "relaxed", "warm", "casual", "chill", "fun", "natural", "easygoing", "laid back",
           "conversational"})) {
    named.push_back({first_at({"friendly", "relaxed", "warm", "casual", "chill", "fun", "natural", "easygoing",
                               "laid back", "conversational"}),
                     Tone::Friendly});
  }
  // Pairs sort by position first. In "straight to the point but friendly" Direct stands at 0 and
  // Friendly at 26, so Direct leads.
  std::sort(named.begin(), named.end());
  for (auto& [at, t] : named) s.tones.push_back(t);
  // Keeps the list from ever being empty, so there is a leading tone even for a blank profile.
  if (s.tones.empty()) s.tones.push_back(Tone::Friendly);

  s.experience = experience_from_text(text_member(profile, "experienceLevel"));

  std::vector<std::string> challenges;
  if (profile.is_object() && profile.contains("challenges")) {
    const Json& c = profile["challenges"];
    // One text is split into several challenges, while a list is taken item by item and anything
    // in it that is no text is skipped.
    if (c.is_string()) challenges = split_list(c.get<std::string>());
    if (c.is_array()) {
      for (const auto& item : c) {
        if (item.is_string()) challenges.push_back(item.get<std::string>());
      }
    }
  }
  // Challenges name what is hard in the seller's words: as heard from a prospect, or by topic.
  static const std::vector<std::pair<std::string_view, Category>> kTopics{
      {"price", Category::Price},
      {"pricing", Category::Price},
      {"cost", Category::Price},
      {"budget", Category::Price},
      {"expensive", Category::Price},
      {"money", Category::Price},
      {"timing", Category::Timing},
      {"busy", Category::Timing},
      {"call back", Category::Timing},
      {"no time", Category::Timing},
      {"competitor", Category::CurrentProvider},
      {"competitors", Category::CurrentProvider},
      {"provider", Category::CurrentProvider},
      {"already have", Category::CurrentProvider},
      {"already use", Category::CurrentProvider},
      {"incumbent", Category::CurrentProvider},
      {"gatekeeper", Category::NotDecisionMaker},
      {"gatekeepers", Category::NotDecisionMaker},
      {"decision maker", Category::NotDecisionMaker},
      {"decision makers", Category::NotDecisionMaker},
      {"the boss", Category::NotDecisionMaker},
      {"no need", Category::NoNeed},
      {"dont need", Category::NoNeed},
      {"trust", Category::Trust},
      {"scam", Category::Trust},
      {"skeptical", Category::Trust},
      {"credibility", Category::Trust},
      {"hang up", Category::BrushOff},
      {"hung up", Category::BrushOff},
      {"hanging up", Category::BrushOff},
      {"not interested", Category::BrushOff},
      {"brush off", Category::BrushOff},
      {"brushed off", Category::BrushOff},
      {"rejection", Category::BrushOff},
      {"send an email", Category::BrushOff}};
  // Several words lead to the same stage, and one challenge may name more than one stage; the
  // check further down keeps each stage in the result once.
  static const std::vector<std::pair<std::string_view, Stage>> kMoments{{"opening", Stage::Opening},
                                                                        {"opener", Stage::Opening},
                                                                        {"openers", Stage::Opening},
                                                                        {"intro", Stage::Opening},
                                                                        {"first few seconds", Stage::Opening},
                                                                        {"getting started", Stage::Opening},
                                                                        {"starting the call", Stage::Opening},
                                                                        {"questions", Stage::Discovery},
                                                                        {"discovery", Stage::Discovery},
                                                                        {"what to ask", Stage::Discovery},
                                                                        {"pitch", Stage::Pitch},
                                                                        {"pitching", Stage::Pitch},
                                                                        {"explaining", Stage::Pitch},
                                                                        {"closing", Stage::Closing},
                                                                        {"close", Stage::Closing},
                                                                        {"asking for", Stage::Closing},
                                                                        {"booking", Stage::Closing},
                                                                        {"next step", Stage::Closing},
                                                                        {"objections", Stage::Objection}};
  for (const auto& challenge : challenges) {
    const std::string form = match_form(challenge);
    std::set<Category> found;
    for (auto [word, category] : kTopics) {
      if (has_phrase(form, word)) found.insert(category);
    }
    // The challenge is also read as though a prospect had said it, which catches objections quoted
    // in full that the topic words miss. WantsPrice is left out here, so a mere question about
    // price does not count as something hard.
    if (Category heard = read_turn(challenge).category; heard != Category::None && heard != Category::WantsPrice) {
      found.insert(heard);
    }
    for (Category c : found) {
      // Categories keep the order in which the challenges first bring them up, without repeats.
      // Two found in the same challenge come in the order of the enum, since `found` is a sorted
      // set.
      if (std::find(s.hard_categories.begin(), s.hard_categories.end(), c) == s.hard_categories.end())
        s.hard_categories.push_back(c);
    }
    for (auto [word, stage] : kMoments) {
      if (has_phrase(form, word) &&
          std::find(s.hard_stages.begin(), s.hard_stages.end(), stage) == s.hard_stages.end()) {
        s.hard_stages.push_back(stage);
      }
    }
  }
  return s;
}

// Fills the template in one pass and then tidies it. A slot without value or fallback drops the
// optional part it stands in, or, outside one, makes the whole result nullopt, so callers must be
// ready to use another line. "Hi[ {firstName}], quick one?" without a name gives "Hi, quick one?".
std::optional<std::string> render_line(std::string_view line,
                                       const std::map<std::string, std::string, std::less<>>& slots) {
  auto value_of = [&](std::string_view name) -> std::string {
    // The map's std::less<> allows a lookup by string_view without building a string. An unknown
    // slot and a blank one are treated alike.
    auto it = slots.find(name);
    return it == slots.end() ? std::string{} : trim(it->second);
  };
  std::string out;
  std::string part;  // the optional part being built
  bool in_part = false, part_ok = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    std::string& into = in_part ? part : out;
    if (c == '[') {
      in_part = true;
      part.clear();
      part_ok = true;
    } else if (c == ']') {
      if (part_ok) out += part;
      in_part = false;
    } else if (c == '{') {
      auto close = line.find('}', i);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view inner = line.substr(i + 1, close - i - 1);
      auto bar = inner.find('|');
      std::string value = value_of(inner.substr(0, bar));
      // The fallback is used as written and not looked up as a slot. An empty one, as in {price|},
      // counts as no value at all.
      if (value.empty() && bar != std::string_view::npos) value = std::string(inner.substr(bar + 1));
      if (value.empty()) {
        if (!in_part) return std::nullopt;
        // The part is spoiled, but reading goes on to its ']' so that the index moves past it; the
        // flag is set back at the next '['.
        part_ok = false;
      }
      into += value;
      i = close;
    } else {
      into += c;
    }
  }
  // Tidy: one blank between words, none before punctuation, a capital at every sentence start.
  std::string tidy;
  for (char c : out) {
    // Dropped parts and empty values leave gaps behind, which are closed here: "Great ,, so  when
    // ?" becomes "Great, so when?".
    if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
    if ((c == ',' || c == '.' || c == '?' || c == '!') && !tidy.empty() && tidy.back() == ' ') tidy.pop_back();
    // Comes after the blank before it has been removed, so ", ," also shrinks to a single comma.
    if (c == ',' && !tidy.empty() && tidy.back() == ',') continue;
    tidy += c;
  }
  tidy = trim(tidy);
  bool sentence_start = true;
  for (std::size_t i = 0; i < tidy.size(); ++i) {
    auto u = static_cast<unsigned char>(tidy[i]);
    if (sentence_start && std::isalpha(u)) {
      tidy[i] = static_cast<char>(std::toupper(u));
      sentence_start = false;
    } else if (tidy[i] == '.' || tidy[i] == '?' || tidy[i] == '!') {
      // A mark ends a sentence only when a blank follows, so the point in "3.5" does not raise the
      // next letter.
      sentence_start = i + 1 < tidy.size() && tidy[i + 1] == ' ';
    } else if (std::isalnum(u)) {
      // A sentence that opens with a digit counts as begun: "30 minutes is enough" keeps its small
      // m. Other characters, such as an opening quote, leave the capital due.
      sentence_start = false;
    }
  }
  return tidy;
}

// Formal writes contractions out and drops casual words, Direct drops fillers, and any other tone
// changes nothing but the first letter. The patterns are built on first use and shared from then
// on, which works across threads because a LinearPattern does not change once built.
std::string apply_tone(std::string line, Tone tone) {
  if (tone == Tone::Formal) {
    static const std::vector<std::pair<LinearPattern, std::string>> kExpand = [] {
      std::vector<std::pair<LinearPattern, std::string>> v;
      // "'s been" is "has been": "What has been", never "What is been".
      for (auto [from, to] :
           std::initializer_list<std::pair<const char*, const char*>>{{"What's been", "What has been"},
                                                                      {"what's been", "what has been"},
                                                                      {"It's been", "It has been"},
                                                                      {"it's been", "it has been"},
                                                                      {"That's been", "That has been"},
                                                                      {"that's been", "that has been"},
                                                                      {"There's been", "There has been"},
                                                                      {"there's been", "there has been"},
                                                                      {"I'm", "I am"},
                                                                      {"I'll", "I will"},
                                                                      {"I'd", "I would"},
                                                                      {"I've", "I have"},
                                                                      {"you're", "you are"},
                                                                      {"You're", "You are"},
                                                                      {"you'd", "you would"},
                                                                      {"we'd", "we would"},
                                                                      {"We'd", "We would"},
                                                                      {"we're", "we are"},
                                                                      {"We're", "We are"},
                                                                      {"it's", "it is"},
                                                                      {"It's", "It is"},
                                                                      {"that's", "that is"},
                                                                      {"That's", "That is"},
                                                                      {"don't", "do not"},
                                                                      {"Don't", "Do not"},
                                                                      {"isn't", "is not"},
                                                                      {"can't", "cannot"},
                                                                      {"won't", "will not"},
                                                                      {"what's", "what is"},
                                                                      {"What's", "What is"},
                                                                      {"Let's", "Let us"},
                                                                      {"there's", "there is"},
                                                                      {"doesn't", "does not"},
                                                                      {"wouldn't", "would not"},
                                                                      {"you've", "you have"},
                                                                      {"who's", "who is"},
                                                                      {"Who's", "Who is"},
                                                                      {"haven't", "have not"}}) {
        // The word boundaries keep a contraction from matching inside a longer word. Matching is
        // case-sensitive, which is why the table lists small and capital forms apart.
        v.emplace_back(LinearPattern(std::string("\\b") + from + "\\b"), to);
      }
      return v;
    }();
    // Each pattern works on what the ones before it left, so the table's order counts: the "'s
    // been" rows must run before the plain "'s" rows.
    for (const auto& [re, to] : kExpand) line = re.replace(line, to);
    static const LinearPattern kCasual(R"(\b(?:[Tt]otally |[Kk]inda |[Pp]retty much ))");
    line = kCasual.replace(line, "");
  } else if (tone == Tone::Direct) {
    static const LinearPattern kFiller(R"(\b(?:just|really|actually|honestly|kind of|sort of) )");
    line = kFiller.replace(line, "");
  }
  // Removing an opening word can leave a small letter in front: "Totally get that" turns into "get
  // that" and is raised to "Get that" here. The check keeps an emptied line from being indexed.
  if (!line.empty()) line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  return line;
}

}  // namespace vocaro::services
