#include "coach/coach_engine.hpp"

#include <algorithm>
#include <array>
#include <regex>
#include <string_view>

#include "coach/text_util.hpp"

namespace vocaro::services {
namespace {

struct ConcernPhrases {
  Concern concern;
  std::vector<std::string_view> phrases;  // match form
};

// Each matched phrase scores its word count, so "we already use" outweighs a stray "expensive".
const std::vector<ConcernPhrases>& concern_table() {
  static const std::vector<ConcernPhrases> table{
      {Concern::BrushOff,
       {"not interested", "no thanks", "no thank you", "send me an email", "send me some info", "send me something",
        "send me information", "send me some information", "just email me", "email me", "take me off",
        "remove me", "dont call", "stop calling", "im good", "were good", "gotta go", "got to go", "have to go",
        "not for us", "i have to run", "put me on your list", "leave me alone"}},
      {Concern::Trust,
       {"how did you get my number", "how did you get this number", "who is this", "whos this", "who is calling",
        "whos calling", "who are you", "scam",
        "never heard of you", "never heard of", "why should i trust", "too good to be true", "how do i know",
        "sounds like a sales pitch", "is this a sales call", "spam", "is this a robot", "are you a robot",
        "whats the catch", "prove it"}},
      {Concern::Price,
       {"too expensive", "expensive", "costs too much", "cost too much", "too much money", "cant afford",
        "cannot afford", "afford", "no budget", "budget", "pricey", "cheaper", "too high", "out of our range",
        "money is tight", "cant justify", "not worth", "price is", "overpriced", "spend that much", "tight on money",
        "thats a lot", "a lot of money", "too much", "steep", "for a company our size", "out of our budget"}},
      {Concern::PriceQuestion,
       {"how much", "what does it cost", "what does that cost", "what would that cost", "what would it cost",
        "whats it cost", "cost", "whats the price", "what is the price", "pricing", "what do you charge",
        "how much is it", "rates"}},
      {Concern::Timing,
       {"not a good time", "bad time", "busy", "call me back", "call back", "later", "next month", "next quarter",
        "next year", "in a meeting", "not right now", "not now", "no time", "driving", "after the holidays",
        "end of the year", "in a few months", "maybe in", "swamped", "slammed", "right in the middle of"}},
      {Concern::Competitor,
       {"already use", "already using", "already have", "already work with", "already got", "we use",
        "we have someone", "we have a guy", "another company", "another vendor", "current provider",
        "current vendor", "happy with", "locked in", "contract with", "under contract", "in house",
        "do it ourselves", "handle it ourselves", "we work with", "we have a provider", "been with"}},
      {Concern::Authority,
       {"not my decision", "not the decision maker", "my boss", "my manager", "my partner", "my wife",
        "my husband", "the owner", "talk to my", "run it by", "check with", "ask my", "decision maker",
        "the board", "committee", "corporate", "head office", "i dont make", "not up to me", "above my pay grade",
        "talk to the team"}},
      {Concern::NoNeed,
       {"dont need", "do not need", "no need", "we are fine", "were fine", "we are all set", "were all set",
        "all set", "doesnt apply", "not a problem for us", "works fine", "no problems", "not looking",
        "dont have that problem", "nothing wrong", "we dont really need", "dont see the need", "doing fine",
        "doing just fine", "works for us"}},
      {Concern::Ready,
       {"sounds good", "lets do it", "sign me up", "how do we get started", "how do i get started",
        "how do i sign up", "whats the next step", "next step", "next steps", "move forward", "moving forward",
        "send me a quote", "send a quote", "get a quote", "give me a quote", "when can you come out",
        "when could you come out", "send the contract", "send over the contract",
        "book", "schedule", "set up a time", "set something up", "im in", "when can you start",
        "send me the agreement", "lets set", "that works", "works for me", "put me down", "lets talk more"}},
      {Concern::Interest,
       {"tell me more", "interesting", "how does it work", "how does that work", "what do you do", "what is it",
        "go on", "sure", "okay", "ok", "yeah", "curious", "what kind of", "do you work with", "i see",
        "makes sense", "what would that look like", "how would that work", "like what"}},
  };
  return table;
}

constexpr std::string_view kSuspicion[] = {"scam", "spam", "robot", "how did you get", "too good to be true",
                                           "never heard of", "why should i trust", "whats the catch"};

bool is_objection(Concern c) {
  return c == Concern::Price || c == Concern::Timing || c == Concern::Competitor || c == Concern::Authority ||
         c == Concern::NoNeed || c == Concern::Trust || c == Concern::BrushOff;
}

std::string str_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? trim(it->get<std::string>()) : std::string{};
}

struct Seller {
  std::string first_name, business, product, price, buyers, tone;
};

Seller seller_of(const Json& profile) {
  Seller s;
  s.first_name = str_member(profile, "firstName");
  s.business = str_member(profile, "businessName");
  if (profile.is_object() && profile.contains("offer")) {
    s.product = lower(str_member(profile["offer"], "productType"));
    s.price = str_member(profile["offer"], "pricePoint");
  }
  if (profile.is_object() && profile.contains("target")) s.buyers = str_member(profile["target"], "industry");
  if (profile.is_object() && profile.contains("tone")) {
    s.tone = profile["tone"].is_string() ? lower(profile["tone"].get<std::string>()) : lower(profile["tone"].dump());
  }
  return s;
}

std::string competitor_name(const std::string& words) {
  static const std::regex re(
      R"(\b(?:use|using|with|have|got|from)\s+((?:[A-Z][\w&.-]*)(?:\s+[A-Z][\w&.-]*)*))");
  std::smatch m;
  for (auto it = words.cbegin(); std::regex_search(it, words.cend(), m, re); it = m[0].second) {
    std::string name = m[1].str();
    if (name != "I" && name != "It" && name != "A" && name != "The") return name;
  }
  return {};
}

// A hash of the call's length picks among variants, so a long call does not hear the same line twice
// in a row while a repeated request for the same call gets the same answer.
std::string pick(const std::vector<std::string>& variants, std::size_t salt) {
  return variants[salt % variants.size()];
}

}  // namespace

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
    std::string speaker = line.value("speaker", "");
    req.transcript.push_back({speaker == "prospect" ? "prospect" : "user", line["text"].get<std::string>()});
  }
  return req;
}

Concern classify_concern(const std::string& prospect_words) {
  std::string form = match_form(prospect_words);
  Concern best = Concern::None;
  std::size_t best_score = 0;
  for (const auto& row : concern_table()) {
    std::size_t score = 0;
    for (auto phrase : row.phrases) {
      if (has_phrase(form, phrase)) score += 1 + static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' '));
    }
    // Ties go to the earlier row: resistance outranks politeness ("okay, but not interested").
    if (score > best_score) {
      best = row.concern;
      best_score = score;
    }
  }
  return best;
}

CallReading read_call(const CoachRequest& request) {
  CallReading r;
  const auto& t = request.transcript;
  // The prospect's words since the user last spoke; when the user spoke last, the last prospect turn.
  std::string recent;
  int last_user = -1;
  for (int i = static_cast<int>(t.size()) - 1; i >= 0; --i) {
    if (t[i].speaker == "user") {
      last_user = i;
      break;
    }
  }
  for (std::size_t i = static_cast<std::size_t>(last_user + 1); i < t.size(); ++i) recent += t[i].text + " ";
  if (trim(recent).empty()) {
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
      if (it->speaker == "prospect") {
        recent = it->text;
        break;
      }
    }
  }
  r.concern = classify_concern(recent);
  if (r.concern == Concern::Competitor) r.competitor = competitor_name(recent);

  int objections = 0, prospect_turns = 0;
  bool warmed = false;
  for (const auto& line : t) {
    if (line.speaker != "prospect") continue;
    ++prospect_turns;
    Concern c = classify_concern(line.text);
    if (is_objection(c)) ++objections;
    if (c == Concern::Interest || c == Concern::PriceQuestion || c == Concern::Ready) warmed = true;
  }

  if (t.empty()) {
    r.stage = "opening";
  } else if (is_objection(r.concern)) {
    r.stage = "objection";
  } else if (r.concern == Concern::Ready) {
    r.stage = "closing";
  } else if (r.concern == Concern::PriceQuestion || warmed) {
    r.stage = "pitch";
  } else {
    r.stage = prospect_turns <= 1 && t.size() <= 2 ? "opening" : "discovery";
  }

  // Asking who is calling is normal caution; suspecting a scam is resistance.
  const std::string recent_form = match_form(recent);
  const bool suspicious = r.concern == Concern::Trust &&
                          std::any_of(std::begin(kSuspicion), std::end(kSuspicion),
                                      [&](std::string_view p) { return has_phrase(recent_form, p); });
  if (r.concern == Concern::BrushOff || suspicious || (is_objection(r.concern) && objections >= 3)) {
    r.concern_level = "high";
  } else if (is_objection(r.concern)) {
    r.concern_level = "medium";
  } else {
    r.concern_level = "low";
  }

  switch (r.concern) {
    case Concern::Price: r.concern_text = "price"; r.technique = "value-reframe"; break;
    case Concern::Timing: r.concern_text = "timing"; r.technique = "time-bound-ask"; break;
    case Concern::Competitor:
      r.concern_text = r.competitor.empty() ? "happy with current provider" : "already uses " + r.competitor;
      r.technique = "comparison-question";
      break;
    case Concern::Authority: r.concern_text = "not the decision maker"; r.technique = "champion-building"; break;
    case Concern::NoNeed: r.concern_text = "sees no need"; r.technique = "problem-discovery"; break;
    case Concern::Trust: r.concern_text = "doesn't trust the call"; r.technique = "credibility-statement"; break;
    case Concern::BrushOff: r.concern_text = "brush-off"; r.technique = "pattern-interrupt"; break;
    case Concern::PriceQuestion: r.concern_text = "wants to know the price"; r.technique = "anchor-on-value"; break;
    case Concern::Ready: r.concern_text = "none"; r.technique = "assumptive-close"; break;
    case Concern::Interest: r.concern_text = "none"; r.technique = "bridge-to-value"; break;
    case Concern::None:
      r.concern_text = "none";
      r.technique = t.empty() ? "permission-based-opener" : (r.stage == "opening" ? "reason-for-calling" : "open-question");
      break;
  }
  return r;
}

std::string coach_line(const CoachRequest& request, const CallReading& r) {
  Seller s = seller_of(request.profile);
  const std::string product = s.product.empty() ? "what we do" : s.product;
  const std::string buyers = s.buyers.empty() ? "teams like yours" : s.buyers;
  const std::string who = s.first_name.empty() ? (s.business.empty() ? "" : "I'm with " + s.business)
                                               : "this is " + s.first_name + (s.business.empty() ? "" : " from " + s.business);
  const bool direct = s.tone.find("direct") != std::string::npos || s.tone.find("point") != std::string::npos;
  const std::size_t salt = request.transcript.size();

  switch (r.concern) {
    case Concern::Price:
      return pick({"Totally fair. Most " + buyers + " say that until they see what it pays back. What are you comparing it against?",
                   "I hear you. If " + product + " paid for itself in the first couple of months, would price still be the sticking point?",
                   "Makes sense to ask. Setting the price aside for a second, does " + product + " solve something you actually need fixed?"},
                  salt);
    case Concern::Timing:
      return pick({"Totally get it, I caught you at a busy moment. Would Thursday or Friday be better for ten minutes?",
                   "No problem at all. What's a better time this week, morning or afternoon?",
                   "Understood, I'll be quick. Can I ask one question now and book a proper time if it's worth it?"},
                  salt);
    case Concern::Competitor: {
      std::string them = r.competitor.empty() ? "your current setup" : r.competitor;
      return pick({"That makes sense, a lot of " + buyers + " we work with came from " + them +
                       ". If you could change one thing about it, what would it be?",
                   (r.competitor.empty() ? std::string("Good to hear you're covered.") : r.competitor + " is a solid choice.") +
                       " Out of curiosity, what made you pick them, and is it still delivering?",
                   "Totally fair, I'm not asking you to drop " + them + " today. Would it hurt to see how we compare on " + product + "?"},
                  salt);
    }
    case Concern::Authority:
      return pick({"Makes sense. Who else would weigh in on this? I'm happy to set up a short call with both of you.",
                   "Of course. What would they need to see to take it seriously? I can put together a one-page summary you can pass along.",
                   "Totally understand. If it were up to you, is this something you'd want to look at?"},
                  salt);
    case Concern::NoNeed:
      return pick({"Fair enough. How are you handling that today, and what would you change if you could?",
                   "Glad things are running well. Most " + buyers + " said the same before they saw where time was slipping. Mind if I ask one question?",
                   "Totally fair. Just so I know for next time, what would have to change for " + product + " to be worth a look?"},
                  salt);
    case Concern::Trust:
      return pick({"Fair question. " + (who.empty() ? std::string("I") : capitalize(who) + ", and I") + " work with " + buyers +
                       ". I'm not here to sell you anything today, just to see if it's even worth a conversation.",
                   "Totally fair to ask. We help " + buyers + " with " + product +
                       ", and I'd rather earn ten minutes than take them. Can I tell you why I called you specifically?"},
                  salt);
    case Concern::BrushOff:
      return pick({"I hear you, and I'll be quick. Before I let you go, can I ask one question to see if an email is even worth sending?",
                   "Totally fair, most people say that before they know what I'm calling about. Can I have thirty seconds, and you tell me if it's a fit?",
                   "No problem. So I send you something useful, what's the biggest headache on your plate right now?"},
                  salt);
    case Concern::PriceQuestion:
      return s.price.empty()
                 ? "Great question. It depends on what you need, so can I ask two quick questions and give you a real number?"
                 : "It's " + s.price + ", and most " + buyers + " see it pay for itself quickly. What would it need to do for you to be worth it?";
    case Concern::Ready:
      return pick({"Sounds like a fit. Let's put twenty minutes on the calendar to get you set up. Does tomorrow or Thursday work better?",
                   "Great. The next step is a quick setup call. What's the best email for the invite?"},
                  salt);
    case Concern::Interest:
      return pick({"Happy to. In short, we help " + buyers + " with " + product + ". What does that look like for you today?",
                   "Sure. Most " + buyers + " we talk to want results without more work on their plate. Is that true for you too?",
                   "Glad to. So I only tell you the parts that matter, how are you handling that today?"},
                  salt);
    case Concern::None:
      break;
  }
  if (request.transcript.empty()) {
    std::string hello = who.empty() ? "Hi there, thanks for picking up." : "Hi, " + who + ".";
    return direct ? hello + " I help " + buyers + " with " + product + ". Got thirty seconds to see if it's relevant?"
                  : hello + " I know I'm calling out of the blue, so I'll be quick. We help " + buyers + " with " +
                        product + ". Do you have thirty seconds to see if it's even relevant?";
  }
  if (r.stage == "opening") {
    return "The reason I'm calling: we help " + buyers + " with " + product +
           ". Can I ask how you're handling that right now?";
  }
  return pick({"That's helpful. What's the biggest thing slowing you down on that front right now?",
               "Got it. And if you could wave a magic wand, what would you fix first?",
               "Makes sense. How is that affecting the rest of your week?"},
              salt);
}

OrderedJson cue_meta(const CallReading& r) {
  OrderedJson meta;
  meta["technique"] = r.technique;
  meta["concernLevel"] = r.concern_level;
  meta["stage"] = r.stage;
  meta["concern"] = r.concern_text;
  return meta;
}

}  // namespace vocaro::services
