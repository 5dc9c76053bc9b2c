#include "coach/coach_engine.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "coach/playbook.hpp"
#include "coach/text_util.hpp"

namespace vocaro::services {
namespace {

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

template <class E, std::size_t K>
std::string_view text_of(const std::array<std::pair<E, std::string_view>, K>& table, E value) {
  for (auto& [v, t] : table) {
    if (v == value) return t;
  }
  return {};
}

template <class E, std::size_t K>
std::optional<E> value_of(const std::array<std::pair<E, std::string_view>, K>& table, std::string_view text) {
  for (auto& [v, t] : table) {
    if (t == text) return v;
  }
  return std::nullopt;
}

// Consecutive lines of one speaker are one turn (the app commits a long turn in pieces).
struct Turn {
  bool prospect;
  std::string text;
};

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
  std::string first_name, business;
  std::vector<std::string> offer_words;  // words of the offer that are not also the business's name
};

SellerForms seller_forms(const SellerSlots& seller) {
  SellerForms f{match_form(seller.slots.at("firstName")), match_form(seller.slots.at("business")), {}};
  const std::string offer = match_form(seller.slots.at("offer"));
  for (std::size_t pos = 0; pos < offer.size();) {
    auto blank = offer.find(' ', pos);
    std::string word = offer.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
    if (word.size() > 3 && !has_phrase(f.business, word)) f.offer_words.push_back(std::move(word));
    if (blank == std::string::npos) break;
    pos = blank + 1;
  }
  return f;
}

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

Stage next_stage(Stage stage, const TurnReading& t, bool user_pitched) {
  if (is_objection(t.category)) return Stage::Objection;
  if (t.signal == Signal::ReadyToClose) return Stage::Closing;
  if (t.category == Category::WantsPrice) return stage == Stage::Closing ? Stage::Closing : Stage::Pitch;
  switch (stage) {
    case Stage::Opening:
      if (t.small_talk && !t.agrees) return Stage::Opening;
      if (t.offer_interest || (user_pitched && t.signal == Signal::Interest)) return Stage::Pitch;
      return Stage::Discovery;
    case Stage::Discovery:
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
  const Card* card;
  int score;
  std::string line;
};

std::vector<Choice> eligible(const std::vector<Card>& cards, const CallReading& r, const SellerSlots& seller,
                             const std::map<std::string, std::string, std::less<>>& slots) {
  std::vector<Choice> out;
  for (const auto& card : cards) {
    if (card.category != r.turn.category) continue;
    if (!card.stages.empty() && !contains(card.stages, r.stage)) continue;
    if (!card.signals.empty() && !contains(card.signals, r.turn.signal)) continue;
    if (card.call_start && *card.call_start != r.call_start) continue;
    if (card.pain && *card.pain != r.turn.pain) continue;
    if (card.introduced && *card.introduced != r.introduced) continue;
    if (card.hard && *card.hard != (r.turn.strength >= 3)) continue;
    if (card.agreed && *card.agreed != r.turn.accepts_next_step) continue;
    auto line = render_line(card.line, slots);
    if (!line) continue;
    int score = 0;
    // A line that uses more of what the seller told us reads as theirs.
    for (const char* slot : {"firstName", "business", "offer", "price", "buyers", "competitor", "nextStep"}) {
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
      continue;
    }
    TurnReading t = read_turn(turn.text, previous_user);
    stage = next_stage(stage, t, user_pitched);
    history.push_back({t.category, stage, is_objection(t.category) ? t.strength : 0});
    r.turn = std::move(t);
  }
  r.stage = stage;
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

std::string coach_line(const CoachRequest& request, CallReading& reading, const Playbook& playbook) {
  const SellerSlots seller = seller_slots(request.profile);
  auto slots = seller.slots;
  slots["competitor"] = reading.turn.competitor;
  slots["theirWords"] = reading.turn.their_words;
  slots["theirTime"] = reading.turn.their_time;
  const Tone tone = seller.tones.front();
  const auto& acks = playbook.acks(tone);
  std::size_t user_turns = 0;
  std::string last_user;
  for (const auto& line : request.transcript) {
    if (line.speaker != "prospect") {
      ++user_turns;
      last_user = line.text;
    }
  }
  slots["ack"] = acks[(static_cast<std::size_t>(reading.repeats) + user_turns) % acks.size()];

  std::vector<Choice> choices = eligible(playbook.cards(), reading, seller, slots);
  if (choices.empty()) choices = eligible(playbook.fallback(), reading, seller, slots);
  if (choices.empty() && &playbook != &Playbook::builtin())
    choices = eligible(Playbook::builtin().cards(), reading, seller, slots);
  if (choices.empty()) {
    reading.technique = "open-question";
    return apply_tone("Got it. Can you tell me a bit more about that?", tone);
  }
  // The near-best cards take turns as the same situation comes back, and a line the user has just said
  // is never offered again.
  std::size_t near = 1;
  while (near < choices.size() && choices[near].score >= choices.front().score - 2) ++near;
  if (near == 1 && choices.size() > 1) near = 2;
  std::vector<const Choice*> order;
  for (std::size_t k = 0; k < near; ++k)
    order.push_back(&choices[(static_cast<std::size_t>(reading.repeats) + k) % near]);
  for (std::size_t k = near; k < choices.size(); ++k) order.push_back(&choices[k]);
  const Choice* pick = order.front();
  for (const Choice* c : order) {
    if (overlap(c->line, last_user) < 0.6) {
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
  return meta;
}

}  // namespace vocaro::services
