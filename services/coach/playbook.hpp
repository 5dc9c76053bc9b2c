#pragma once
// The playbook: the built-in coach's cards, one line each for a concern category at a stage of the call,
// with the technique behind it and when to prefer it. A card's line is a template:
//   {slot}           the slot's text; the card is skipped when the slot is empty
//   {slot|fallback}  the slot's text, else the fallback words
//   [ ... ]          an optional part, dropped when a slot inside it is empty
// Slots: firstName, business, offer, price, buyers, competitor, theirWords, theirTime, nextStep, ack, agreed,
// channel, theirDay, duration, availability.
// Immutable once parsed; any thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coach/coach_engine.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro::services {

enum class Tone { Friendly, Direct, Formal };
enum class Experience { FirstTime, Beginner, Intermediate, Experienced };

struct Card {
  std::string id;
  Category category = Category::None;
  std::vector<Stage> stages;    // empty: any stage
  std::vector<Signal> signals;  // empty: any signal
  // hard: a hostile turn ("stop calling"); agreed: the prospect said yes to a proposed next step.
  std::optional<bool> call_start, pain, introduced, hard, agreed;
  // What the line does for the call ("answer", "dig", "book", "confirm", …), the question it answers
  // ("price", "time", …), and whether it suits a next step at the prospect's place (a visit) or not (a demo).
  std::optional<Move> move;
  std::optional<Ask> answers;
  std::optional<bool> onsite;
  // The line offers times of its own ("Tuesday at ten or Thursday at two"): left out when the seller said
  // when they can meet, so the prospect is only offered times the seller has.
  bool fixed_times = false;
  std::string technique;
  std::string line;
  std::vector<Experience> experience;  // levels it suits best
  std::vector<Tone> tones;             // tones it suits best
  int strength = 1;                    // 1 gentle … 3 firm; sellers who find this category hard get the firmest
  bool own = false;                    // from the user's playbook file: the team's own lines lead where they fit
};

class Playbook {
 public:
  // Parses a playbook file's text. Errors name the member at fault ("cards[3].line: unknown slot {frist}").
  static Expected<Playbook> parse(std::string_view text);
  // The playbook that ships with the service.
  static const Playbook& builtin();

  // Lays `user` over `base`: with "mode": "replace" only the user's cards are used where one fits (the
  // base stays as the fallback where none does); otherwise they are added, a card with a base card's id
  // replacing it.
  static Playbook merged(const Playbook& base, const Playbook& user);

  const std::vector<Card>& cards() const { return cards_; }
  const std::vector<Card>& fallback() const { return fallback_; }
  // Short acknowledgements ("Totally fair.") for the {ack} slot, by tone.
  const std::vector<std::string>& acks(Tone tone) const;
  bool replaces() const { return replace_; }

 private:
  std::vector<Card> cards_;
  std::vector<Card> fallback_;
  std::map<Tone, std::vector<std::string>> acks_;
  bool replace_ = false;
};

// The seller's profile as the slots and preferences the cards use.
struct SellerSlots {
  // firstName, business, offer, price, buyers, nextStep, availability ("Tuesday and Thursday afternoons")
  std::map<std::string, std::string, std::less<>> slots;
  std::vector<Tone> tones;  // first is the main one
  std::optional<Experience> experience;
  std::vector<Category> hard_categories;  // objections the seller named as hard
  std::vector<Stage> hard_stages;         // moments of the call the seller named as hard
};
SellerSlots seller_slots(const Json& profile);

// When the seller can meet, as it sits after "I'm free": "I can usually do weekday afternoons." →
// "weekday afternoons"; names of days keep their capitals. Empty when the text says nothing.
std::string availability_words(std::string_view text);

// Fills a template; nullopt when a required slot is empty. Tidies blanks and capitals.
std::optional<std::string> render_line(std::string_view line,
                                       const std::map<std::string, std::string, std::less<>>& slots);

// Shapes a finished line for the tone (formal: no contractions; direct: no filler words).
std::string apply_tone(std::string line, Tone tone);

}  // namespace vocaro::services
