// Reading one prospect turn. The learnt models (reader_model.hpp) decide what the turn raises and does;
// the phrase table below adds precision where a phrase is unmistakable (a hostile "stop calling") and
// supplies the details a model does not give: the prospect's own words, the time they put it off to, the
// named provider. Phrases are matched leftmost-longest over the words of each clause, a negation in front
// of a phrase turns it into its opposite, and a clause after "but" outweighs the one before it.

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "coach/coach_engine.hpp"
#include "coach/reader_model.hpp"
#include "coach/text_util.hpp"

namespace vocaro::services {
namespace {

// What a phrase says. The first eight are the concern categories' own evidence.
enum class Cue {
  // The order of the first eight is fixed by `kCategoryOf`, which is indexed by cue, and by the
  // loop in `read_turn` that looks for the strongest concern among indexes 0 to 7. Moving one here
  // without its partner there would report the wrong category.
  Price,
  Timing,
  Provider,
  Authority,
  NoNeed,
  Trust,
  BrushOff,
  AsksPrice,
  OfferInterest,  // wants to hear about the offer
  Interest,       // warm, open ("sounds good", "go ahead")
  Pain,           // unhappy with today
  Ready,          // wants the next step
  Affirm,         // "yeah", "sure": agreement whose meaning depends on the question
  SmallTalk,      // greetings, "speaking", "who's this"
  Owner,          // is the one who decides
  // Its score is not read when the turn is judged, so a phrase that ends up here adds no evidence
  // to either side.
  Nothing,        // a phrase that only matters when negated ("afford", "trust")
};
// Sizes the score arrays in `read_turn`, so `Nothing` has to stay the last cue.
constexpr std::size_t kCueCount = static_cast<std::size_t>(Cue::Nothing) + 1;

enum Flags : unsigned {
  kNegatable = 1,  // a negation in front turns it into `negated`
  kNominal = 2,    // a negation behind it counts too ("the price isn't the problem")
  kQuote = 4,      // worth quoting back to the prospect
  kHostile = 8,    // a hard objection on its own
  kWhen = 16,      // names a time ("next month")
};

struct Phrase {
  std::string_view words;
  Cue cue;
  // From 0 to 4 in the table. A negated match counts at least 2 whatever is written here, so 0
  // suits phrases that only speak when negated.
  int weight;
  unsigned flags = kNegatable;
  // The cue the phrase turns into when negated. Left at `Nothing`, a negation just silences it:
  // "not steep" is no price objection, but no interest either, while "not expensive" becomes
  // interest.
  Cue negated = Cue::Nothing;
};

// Short names that keep the table's rows narrow. Rows whose words already contain their negation,
// such as "cant afford", leave out `N`, so another negator in front does not flip them.
constexpr unsigned N = kNegatable, Q = kQuote, NQ = kNegatable | kQuote, NOM = kNegatable | kNominal, H = kHostile,
                   W = kWhen;

// clang-format off
const std::vector<Phrase>& phrase_table() {
  static const std::vector<Phrase> table{
      // Price: an objection to what it costs.
      {"too expensive", Cue::Price, 3, NQ, Cue::Interest}, {"expensive", Cue::Price, 2, NQ, Cue::Interest},
      {"pricey", Cue::Price, 2, NQ, Cue::Interest},
      {"costs too much", Cue::Price, 3, NQ}, {"cost too much", Cue::Price, 3, NQ}, {"too much money", Cue::Price, 3, NQ},
      {"too much", Cue::Price, 2, NQ}, {"too high", Cue::Price, 2, NQ}, {"a lot of money", Cue::Price, 2, NQ},
      {"thats a lot", Cue::Price, 2, Q}, {"steep", Cue::Price, 2, NQ}, {"cheaper", Cue::Price, 2, N},
      {"cant afford", Cue::Price, 3, Q}, {"cannot afford", Cue::Price, 3, Q}, {"couldnt afford", Cue::Price, 3, Q},
      {"afford", Cue::Nothing, 0, N, Cue::Price}, {"no budget", Cue::Price, 3, Q}, {"not in the budget", Cue::Price, 3, Q},
      {"not in our budget", Cue::Price, 3, Q}, {"out of our budget", Cue::Price, 3, Q}, {"out of budget", Cue::Price, 3, Q},
      {"over budget", Cue::Price, 3, Q}, {"budget is tight", Cue::Price, 3, Q}, {"tight budget", Cue::Price, 3, Q},
      {"budgets are tight", Cue::Price, 3, Q}, {"money is tight", Cue::Price, 3, Q}, {"moneys tight", Cue::Price, 3, Q},
      {"cash is tight", Cue::Price, 3, Q}, {"tight on money", Cue::Price, 3, Q}, {"tight on cash", Cue::Price, 3, Q},
      {"out of our price range", Cue::Price, 3, Q}, {"out of our range", Cue::Price, 3, Q},
      {"not worth it", Cue::Price, 3, Q}, {"not worth the money", Cue::Price, 3, Q}, {"cant justify", Cue::Price, 3, 0},
      {"spend that much", Cue::Price, 2, N}, {"pay that much", Cue::Price, 2, N}, {"cant pay", Cue::Price, 3, 0},
      {"dont have the money", Cue::Price, 3, Q}, {"dont have the budget", Cue::Price, 3, Q},
      {"dont have a budget", Cue::Price, 3, Q}, {"no money", Cue::Price, 3, Q}, {"for a company our size", Cue::Price, 2, 0},
      {"the price", Cue::Price, 1, NOM}, {"price", Cue::Price, 1, NOM}, {"the cost", Cue::Price, 1, NOM},
      {"money", Cue::Price, 1, NOM}, {"budget", Cue::Price, 1, NOM}, {"sticker shock", Cue::Price, 3, Q},

      // Timing.
      {"bad time", Cue::Timing, 2, NQ}, {"not a good time", Cue::Timing, 3, 0}, {"not the best time", Cue::Timing, 3, 0},
      {"not a great time", Cue::Timing, 3, 0}, {"good time", Cue::Interest, 1, N, Cue::Timing},
      {"busy", Cue::Timing, 2, NQ, Cue::Interest}, {"swamped", Cue::Timing, 2, NQ, Cue::Interest},
      {"slammed", Cue::Timing, 2, NQ, Cue::Interest}, {"schedule is packed", Cue::Timing, 3, 0},
      {"packed", Cue::Timing, 1, N}, {"in a meeting", Cue::Timing, 3, N, Cue::Interest},
      {"im in a meeting", Cue::Timing, 3, 0}, {"im in the car", Cue::Timing, 3, 0}, {"im in the middle of", Cue::Timing, 3, 0},
      {"im in a rush", Cue::Timing, 3, 0}, {"im in a hurry", Cue::Timing, 3, 0},
      {"call me back", Cue::Timing, 2, 0}, {"call back", Cue::Timing, 2, 0}, {"call me later", Cue::Timing, 2, 0},
      {"later", Cue::Timing, 1, 0}, {"maybe later", Cue::Timing, 2, 0}, {"next month", Cue::Timing, 2, W},
      {"next week", Cue::Timing, 1, W}, {"next quarter", Cue::Timing, 2, W}, {"next year", Cue::Timing, 2, W},
      {"after the holidays", Cue::Timing, 2, W}, {"end of the year", Cue::Timing, 1, W}, {"in a few months", Cue::Timing, 2, W},
      {"not right now", Cue::Timing, 2, 0}, {"not now", Cue::Timing, 2, 0}, {"no time", Cue::Timing, 2, 0},
      {"have time", Cue::Interest, 1, N, Cue::Timing}, {"have the time", Cue::Interest, 1, N, Cue::Timing},
      {"got time", Cue::Interest, 1, N, Cue::Timing}, {"havent got time", Cue::Timing, 3, 0},
      {"driving", Cue::Timing, 2, N, Cue::Interest}, {"in the middle of", Cue::Timing, 2, N, Cue::Interest},
      {"on my way out", Cue::Timing, 2, 0}, {"heading out", Cue::Timing, 2, 0}, {"cant talk", Cue::Timing, 3, 0},
      {"another time", Cue::Timing, 2, 0}, {"some other time", Cue::Timing, 2, 0}, {"the timing", Cue::Timing, 2, N},
      {"timing", Cue::Timing, 2, NOM}, {"with a customer", Cue::Timing, 2, N}, {"with a client", Cue::Timing, 2, N},
      {"with a patient", Cue::Timing, 2, N}, {"ready", Cue::Ready, 2, N, Cue::Timing}, {"not ready yet", Cue::Timing, 3, 0},
      {"down the road", Cue::Timing, 1, W}, {"get back to you", Cue::Timing, 1, 0},

      // Current provider.
      {"already have", Cue::Provider, 2, N}, {"already got", Cue::Provider, 2, N}, {"already use", Cue::Provider, 2, N},
      {"already using", Cue::Provider, 2, N}, {"already work with", Cue::Provider, 3, N},
      {"already working with", Cue::Provider, 3, N}, {"we use", Cue::Provider, 1, N}, {"we have a guy", Cue::Provider, 3, N},
      {"we have someone", Cue::Provider, 2, N}, {"got a guy", Cue::Provider, 2, N}, {"our guy", Cue::Provider, 2, N},
      {"current provider", Cue::Provider, 2, N}, {"current vendor", Cue::Provider, 2, N},
      {"current company", Cue::Provider, 2, N}, {"current supplier", Cue::Provider, 2, N},
      {"happy with", Cue::Provider, 2, N, Cue::Pain}, {"satisfied with", Cue::Provider, 2, N, Cue::Pain},
      {"pretty happy", Cue::Provider, 2, N, Cue::Pain}, {"locked in", Cue::Provider, 2, N}, {"locked into", Cue::Provider, 2, N}, {"under contract", Cue::Provider, 3, N},
      {"in a contract", Cue::Provider, 3, N}, {"contract with", Cue::Provider, 2, N}, {"signed with", Cue::Provider, 2, N},
      {"been with", Cue::Provider, 2, N}, {"do it ourselves", Cue::Provider, 2, N}, {"do it in house", Cue::Provider, 2, N},
      {"in house", Cue::Provider, 2, N}, {"handle it ourselves", Cue::Provider, 2, N}, {"someone else", Cue::Provider, 1, N},
      {"another company", Cue::Provider, 1, N}, {"we work with", Cue::Provider, 2, N}, {"who we have", Cue::Provider, 1, N},

      // Not the decision maker.
      {"not my decision", Cue::Authority, 3, 0}, {"not my call", Cue::Authority, 3, 0}, {"not up to me", Cue::Authority, 3, 0},
      {"not the decision maker", Cue::Authority, 3, 0}, {"not the right person", Cue::Authority, 3, 0},
      {"decision maker", Cue::Authority, 2, 0}, {"my decision", Cue::Owner, 2, N, Cue::Authority},
      {"my boss", Cue::Authority, 2, Q}, {"my manager", Cue::Authority, 2, Q}, {"my partner", Cue::Authority, 2, Q},
      {"my business partner", Cue::Authority, 2, Q}, {"my wife", Cue::Authority, 2, Q}, {"my husband", Cue::Authority, 2, Q},
      {"the owner", Cue::Authority, 2, Q}, {"the owners", Cue::Authority, 2, Q}, {"owner isnt here", Cue::Authority, 3, 0},
      {"talk to my", Cue::Authority, 2, 0}, {"run it by", Cue::Authority, 3, 0}, {"check with", Cue::Authority, 2, 0},
      {"ask my", Cue::Authority, 2, 0}, {"talk it over with", Cue::Authority, 3, 0}, {"discuss it with", Cue::Authority, 2, 0},
      {"the board", Cue::Authority, 2, Q}, {"corporate", Cue::Authority, 2, 0}, {"head office", Cue::Authority, 2, Q},
      {"i dont make", Cue::Authority, 3, 0}, {"i dont decide", Cue::Authority, 3, 0}, {"dont handle", Cue::Authority, 3, 0},
      {"above my pay grade", Cue::Authority, 3, 0}, {"just work here", Cue::Authority, 3, 0},
      {"not the one who", Cue::Authority, 3, 0}, {"the landlord", Cue::Authority, 2, Q}, {"handles that", Cue::Authority, 2, 0},
      {"handles all that", Cue::Authority, 2, 0}, {"im the owner", Cue::Owner, 3, 0}, {"i own", Cue::Owner, 2, N},
      {"im the decision maker", Cue::Owner, 3, 0}, {"i make the decisions", Cue::Owner, 3, 0},
      {"decide", Cue::Owner, 1, N, Cue::Authority},

      // No need.
      {"dont need", Cue::NoNeed, 3, Q}, {"do not need", Cue::NoNeed, 3, Q}, {"dont really need", Cue::NoNeed, 3, Q},
      {"no need", Cue::NoNeed, 3, Q}, {"need", Cue::Interest, 1, N, Cue::NoNeed}, {"were fine", Cue::NoNeed, 2, Q},
      {"we are fine", Cue::NoNeed, 2, Q}, {"were all set", Cue::NoNeed, 3, Q}, {"all set", Cue::NoNeed, 2, Q},
      {"were good on", Cue::NoNeed, 2, 0}, {"good on that", Cue::NoNeed, 2, 0}, {"not looking", Cue::NoNeed, 2, Q},
      {"doesnt apply", Cue::NoNeed, 3, 0}, {"no use for", Cue::NoNeed, 3, 0}, {"works fine", Cue::NoNeed, 2, Q},
      {"works just fine", Cue::NoNeed, 2, Q}, {"working fine", Cue::NoNeed, 2, Q}, {"no problems", Cue::NoNeed, 2, 0},
      {"nothing wrong", Cue::NoNeed, 2, 0}, {"brand new", Cue::NoNeed, 2, Q}, {"just replaced", Cue::NoNeed, 2, Q},
      {"just had it done", Cue::NoNeed, 2, Q}, {"taken care of", Cue::NoNeed, 2, N}, {"doing fine", Cue::NoNeed, 2, Q},
      {"doing just fine", Cue::NoNeed, 2, Q}, {"not a priority", Cue::NoNeed, 2, Q}, {"not for us", Cue::NoNeed, 2, 0},
      {"not sure we need", Cue::NoNeed, 3, 0}, {"dont think we need", Cue::NoNeed, 3, 0}, {"dont have that problem", Cue::NoNeed, 3, 0},

      // Trust.
      {"how did you get my number", Cue::Trust, 3, H}, {"how did you get this number", Cue::Trust, 3, H},
      {"where did you get my number", Cue::Trust, 3, H}, {"get my number", Cue::Trust, 2, 0}, {"scam", Cue::Trust, 3, H},
      {"spam", Cue::Trust, 2, 0}, {"never heard of", Cue::Trust, 2, 0}, {"havent heard of", Cue::Trust, 2, 0},
      {"too good to be true", Cue::Trust, 3, 0}, {"how do i know", Cue::Trust, 2, 0}, {"why should i trust", Cue::Trust, 3, 0},
      {"trust", Cue::Nothing, 0, N, Cue::Trust}, {"legit", Cue::Trust, 2, 0}, {"fishy", Cue::Trust, 3, 0},
      {"are you a robot", Cue::Trust, 2, 0}, {"is this a robot", Cue::Trust, 2, 0}, {"a sales call", Cue::Trust, 1, 0},
      {"whats the catch", Cue::Trust, 3, 0}, {"prove it", Cue::Trust, 2, 0}, {"got burned", Cue::Trust, 3, 0},
      {"burned before", Cue::Trust, 3, 0}, {"bad experience", Cue::Trust, 2, 0}, {"ripped off", Cue::Trust, 3, 0},
      {"you people", Cue::Trust, 2, 0}, {"skeptical", Cue::Trust, 2, 0}, {"sceptical", Cue::Trust, 2, 0},
      {"who gave you", Cue::Trust, 3, 0}, {"complaints", Cue::Trust, 2, 0},

      // Brush-off.
      {"not interested", Cue::BrushOff, 3, 0}, {"no thanks", Cue::BrushOff, 3, 0}, {"no thank you", Cue::BrushOff, 3, 0},
      {"send me an email", Cue::BrushOff, 2, 0}, {"send me some info", Cue::BrushOff, 2, 0},
      {"send me something", Cue::BrushOff, 2, 0}, {"send me some information", Cue::BrushOff, 2, 0},
      {"send me information", Cue::BrushOff, 2, 0}, {"email me", Cue::BrushOff, 2, 0}, {"take me off", Cue::BrushOff, 4, H},
      {"remove me", Cue::BrushOff, 4, H}, {"dont call", Cue::BrushOff, 4, H}, {"stop calling", Cue::BrushOff, 4, H},
      {"do not call", Cue::BrushOff, 4, H}, {"leave me alone", Cue::BrushOff, 4, H}, {"im hanging up", Cue::BrushOff, 4, H},
      {"waste of time", Cue::BrushOff, 3, 0}, {"wasting my time", Cue::BrushOff, 3, 0}, {"dont bother", Cue::BrushOff, 3, 0},
      {"im good thanks", Cue::BrushOff, 2, 0}, {"im good thank you", Cue::BrushOff, 2, 0}, {"were good thanks", Cue::BrushOff, 2, 0},
      {"gotta go", Cue::BrushOff, 2, 0}, {"got to go", Cue::BrushOff, 2, 0}, {"have to go", Cue::BrushOff, 2, 0},
      {"have to run", Cue::BrushOff, 2, 0}, {"ill pass", Cue::BrushOff, 3, 0}, {"not today", Cue::BrushOff, 2, 0},
      {"dont want", Cue::BrushOff, 2, 0}, {"buying", Cue::Nothing, 0, N, Cue::BrushOff},
      {"interested", Cue::Interest, 2, N, Cue::BrushOff},

      // Asks the price.
      {"how much", Cue::AsksPrice, 3, 0}, {"what does it cost", Cue::AsksPrice, 3, 0}, {"what does that cost", Cue::AsksPrice, 3, 0},
      {"what would it cost", Cue::AsksPrice, 3, 0}, {"what would that cost", Cue::AsksPrice, 3, 0},
      {"whats it cost", Cue::AsksPrice, 3, 0}, {"whats the cost", Cue::AsksPrice, 3, 0}, {"what is the cost", Cue::AsksPrice, 3, 0},
      {"whats the price", Cue::AsksPrice, 3, 0}, {"what is the price", Cue::AsksPrice, 3, 0},
      {"what are your prices", Cue::AsksPrice, 3, 0}, {"pricing", Cue::AsksPrice, 2, N}, {"what do you charge", Cue::AsksPrice, 3, 0},
      {"what do you guys charge", Cue::AsksPrice, 3, 0}, {"ballpark", Cue::AsksPrice, 2, 0}, {"your rates", Cue::AsksPrice, 2, 0},
      {"what would i pay", Cue::AsksPrice, 3, 0}, {"what am i looking at", Cue::AsksPrice, 2, 0}, {"what are we looking at", Cue::AsksPrice, 2, 0},
      {"pricewise", Cue::AsksPrice, 2, 0},
      {"give me a number", Cue::AsksPrice, 2, 0}, {"price range", Cue::AsksPrice, 1, 0},

      // Ready for the next step.
      {"lets do it", Cue::Ready, 3, 0}, {"lets do this", Cue::Ready, 3, 0}, {"sign me up", Cue::Ready, 4, 0},
      {"how do we get started", Cue::Ready, 4, 0}, {"how do i get started", Cue::Ready, 4, 0}, {"get started", Cue::Ready, 2, N},
      {"whats the next step", Cue::Ready, 4, 0}, {"next step", Cue::Ready, 3, N}, {"next steps", Cue::Ready, 3, N},
      {"move forward", Cue::Ready, 3, N, Cue::Timing}, {"moving forward", Cue::Ready, 2, N},
      {"send me a quote", Cue::Ready, 3, 0}, {"send a quote", Cue::Ready, 3, 0}, {"get a quote", Cue::Ready, 3, 0},
      {"give me a quote", Cue::Ready, 3, 0}, {"come out", Cue::Ready, 2, N}, {"come take a look", Cue::Ready, 3, N},
      {"when can you start", Cue::Ready, 4, 0}, {"set it up", Cue::Ready, 2, N}, {"set up a time", Cue::Ready, 3, N},
      {"book it", Cue::Ready, 3, 0}, {"book", Cue::Ready, 2, N}, {"schedule", Cue::Ready, 2, N},
      {"send the contract", Cue::Ready, 4, 0}, {"send over the contract", Cue::Ready, 4, 0}, {"where do i sign", Cue::Ready, 4, 0},
      {"im in", Cue::Ready, 3, 0}, {"count me in", Cue::Ready, 3, 0}, {"that works", Cue::Ready, 2, 0}, {"works for me", Cue::Ready, 2, 0},
      {"put me down", Cue::Ready, 3, 0}, {"im ready", Cue::Ready, 3, 0}, {"yes please", Cue::Ready, 2, 0},
      {"sounds like a plan", Cue::Ready, 3, 0}, {"set something up", Cue::Ready, 3, N},
      // The prospect inviting the visit ("can you come at lunch") books it.
      {"can you come", Cue::Ready, 3, 0}, {"could you come", Cue::Ready, 3, 0}, {"can you guys come", Cue::Ready, 3, 0},
      {"can you swing by", Cue::Ready, 3, 0}, {"can you stop by", Cue::Ready, 3, 0}, {"can you come by", Cue::Ready, 3, 0},

      // Interest in the offer, and warmth in general.
      {"tell me more", Cue::OfferInterest, 3, N}, {"interesting", Cue::OfferInterest, 2, N},
      {"how does it work", Cue::OfferInterest, 3, 0}, {"how does that work", Cue::OfferInterest, 3, 0},
      {"how would that work", Cue::OfferInterest, 3, 0}, {"what would that look like", Cue::OfferInterest, 3, 0},
      {"what do you do", Cue::OfferInterest, 2, 0}, {"what do you guys do", Cue::OfferInterest, 2, 0},
      {"hear more", Cue::OfferInterest, 3, N}, {"curious", Cue::OfferInterest, 2, N}, {"like what", Cue::OfferInterest, 1, 0},
      {"what kind of", Cue::OfferInterest, 1, 0}, {"how so", Cue::OfferInterest, 1, 0}, {"do you work with", Cue::OfferInterest, 1, 0},
      {"you have my attention", Cue::OfferInterest, 3, 0}, {"second opinion", Cue::OfferInterest, 2, N},
      {"go ahead", Cue::Interest, 2, 0}, {"go on", Cue::Interest, 2, 0}, {"im listening", Cue::Interest, 2, 0},
      {"sounds good", Cue::Interest, 2, N}, {"makes sense", Cue::Interest, 1, N}, {"would be nice", Cue::Interest, 2, N},
      {"would be great", Cue::Interest, 2, N}, {"would love", Cue::Interest, 2, N}, {"open to", Cue::Interest, 2, N},
      {"worth a look", Cue::Interest, 2, N}, {"worth it", Cue::Interest, 1, N, Cue::Price}, {"i see", Cue::Interest, 1, 0},
      {"looking for", Cue::Interest, 2, N, Cue::NoNeed}, {"thinking about", Cue::Interest, 2, N},
      {"what do you have in mind", Cue::Interest, 2, 0}, {"no problem", Cue::Affirm, 1, 0}, {"not a problem", Cue::Affirm, 1, 0},

      // Pain with today's situation.
      {"paying too much", Cue::Pain, 4, N}, {"bills are too high", Cue::Pain, 4, N}, {"bill is too high", Cue::Pain, 4, N},
      {"bills are crazy", Cue::Pain, 4, N}, {"costs us a fortune", Cue::Pain, 4, N}, {"problems with", Cue::Pain, 3, N},
      {"issues with", Cue::Pain, 3, N}, {"trouble with", Cue::Pain, 3, N}, {"frustrated", Cue::Pain, 3, N},
      {"fed up", Cue::Pain, 3, N}, {"sick of", Cue::Pain, 3, N}, {"tired of", Cue::Pain, 3, N}, {"struggling", Cue::Pain, 3, N},
      {"unhappy with", Cue::Pain, 4, N, Cue::Provider}, {"disappointed", Cue::Pain, 3, N}, {"leaks", Cue::Pain, 2, N},
      {"leaking", Cue::Pain, 2, N}, {"keeps breaking", Cue::Pain, 3, N}, {"keep breaking", Cue::Pain, 3, N}, {"could use", Cue::Pain, 2, N},
      {"thinking about switching", Cue::Pain, 4, N}, {"been meaning to", Cue::Pain, 3, N}, {"need help", Cue::Pain, 3, N},
      {"terrible", Cue::Pain, 2, N}, {"awful", Cue::Pain, 2, N}, {"a nightmare", Cue::Pain, 3, N},

      // Agreement and small talk.
      {"yeah", Cue::Affirm, 1, 0}, {"yes", Cue::Affirm, 1, 0}, {"yep", Cue::Affirm, 1, 0}, {"yup", Cue::Affirm, 1, 0},
      {"sure", Cue::Affirm, 1, N}, {"okay", Cue::Affirm, 1, 0}, {"ok", Cue::Affirm, 1, 0}, {"alright", Cue::Affirm, 1, 0},
      {"all right", Cue::Affirm, 1, 0}, {"of course", Cue::Affirm, 1, 0}, {"absolutely", Cue::Affirm, 1, 0},
      {"definitely", Cue::Affirm, 1, 0}, {"fine", Cue::Affirm, 1, 0}, {"uh huh", Cue::Affirm, 1, 0}, {"mhm", Cue::Affirm, 1, 0},
      {"right", Cue::Affirm, 1, 0}, {"works", Cue::Affirm, 1, 0}, {"mmhmm", Cue::Affirm, 1, 0}, {"correct", Cue::Affirm, 1, 0}, {"no worries", Cue::Affirm, 1, 0},
      {"speaking", Cue::SmallTalk, 1, 0}, {"this is he", Cue::SmallTalk, 1, 0}, {"this is she", Cue::SmallTalk, 1, 0},
      {"thats me", Cue::SmallTalk, 1, 0}, {"hello", Cue::SmallTalk, 1, 0}, {"hi", Cue::SmallTalk, 1, 0}, {"hey", Cue::SmallTalk, 1, 0},
      {"good morning", Cue::SmallTalk, 1, 0}, {"good afternoon", Cue::SmallTalk, 1, 0}, {"how are you", Cue::SmallTalk, 1, 0},
      {"doing well", Cue::SmallTalk, 1, 0}, {"doing good", Cue::SmallTalk, 1, 0}, {"not bad", Cue::SmallTalk, 1, 0},
      {"good thanks", Cue::SmallTalk, 1, 0}, {"cant complain", Cue::SmallTalk, 1, 0}, {"who is this", Cue::SmallTalk, 1, 0},
      {"whos this", Cue::SmallTalk, 1, 0}, {"whos calling", Cue::SmallTalk, 1, 0}, {"who is calling", Cue::SmallTalk, 1, 0},
      {"who are you", Cue::SmallTalk, 1, 0}, {"what company", Cue::SmallTalk, 1, 0}, {"whats this about", Cue::SmallTalk, 1, 0},
      {"what is this about", Cue::SmallTalk, 1, 0}, {"what is this regarding", Cue::SmallTalk, 1, 0},
      {"whats this regarding", Cue::SmallTalk, 1, 0}, {"who did you say", Cue::SmallTalk, 1, 0}, {"what can i do for you", Cue::SmallTalk, 1, 0},
      {"im good", Cue::SmallTalk, 1, 0}, {"were good", Cue::SmallTalk, 1, 0}, {"thanks", Cue::SmallTalk, 1, 0},
  };
  return table;
}
// clang-format on

constexpr std::string_view kNegators[] = {"not",    "never", "dont",   "doesnt",  "didnt",   "isnt",
                                          "arent",  "wasnt", "werent", "wont",    "cant",    "cannot",
                                          "havent", "hasnt", "hardly", "wouldnt", "couldnt", "aint"};
// A word that starts a new statement ends the reach of a negation before it ("not sure, we're busy").
constexpr std::string_view kSubjects[] = {"we",    "were", "weve",  "i",  "im",  "ive", "its",  "it",  "they", "theyre",
                                          "thats", "you",  "youre", "he", "hes", "she", "shes", "our", "my",   "so"};
// These words split clauses and are not stored as tokens, so a table phrase containing one could
// not match.
constexpr std::string_view kContrasts[] = {"but", "though", "although", "however", "except"};
// Counted only directly in front of a phrase about a concern, where they raise the strength of the
// objection from 1 to 2.
constexpr std::string_view kIntensifiers[] = {"really",     "way",        "far",       "much",    "very",
                                              "absolutely", "definitely", "seriously", "totally", "so",
                                              "honestly",   "extremely",  "just"};
// Skipped when looking for the word a clause really starts with, so "so how much is it" is judged
// by "how".
constexpr std::string_view kFillers[] = {"yeah", "yes",  "ok",    "okay", "so",   "um",      "uh",      "well",  "and",
                                         "oh",   "hi",   "hello", "hey",  "sure", "alright", "right",   "sorry", "hmm",
                                         "wait", "then", "but",   "no",   "look", "listen",  "honestly"};
// Consulted only for text without sentence marks; with punctuation, the question mark decides.
constexpr std::string_view kQuestionStarts[] = {"what",  "whats", "how",  "hows",   "why",  "when", "where", "who",
                                                "whos",  "which", "is",   "are",    "do",   "does", "did",   "can",
                                                "could", "would", "will", "should", "have", "may",  "isnt",  "arent"};

template <std::size_t K>
bool among(std::string_view word, const std::string_view (&list)[K]) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

struct Token {
  // Keeps only ASCII letters and digits, so a hyphenated word closes up: "follow-up" becomes
  // "followup". Phrases are matched against this form, while quotes use `text`.
  std::string form;  // match form: lower case, no apostrophes
  std::string text;  // as spoken, lower case, apostrophes kept
  // Clauses limit the reach of a negation and carry the weights, whereas a phrase may run over a
  // comma into the next one.
  int clause = 0;    // index of the clause: split at sentence ends, commas and contrast words
  int sentence = 0;
};

struct Clause {
  bool contrast = false;  // begins with "but", "though", …
  bool question = false;  // its sentence ends in "?", or it starts like a question in unpunctuated speech
  // Multiplies the weight of phrases that begin in the clause; `tokenize` sets it once all clauses
  // are known.
  double weight = 1.0;
};

struct Tokens {
  std::vector<Token> words;
  std::vector<Clause> clauses;
  // Set by a full stop, an exclamation or question mark, or a semicolon, not by commas or colons.
  // It decides whether the way a clause starts may mark it as a question.
  bool punctuated = false;
};

// Bytes from 128 up belong to UTF-8 sequences; counting them as word bytes keeps an accented
// letter from cutting its word in two.
bool is_word_byte(unsigned char c) { return is_ascii_alnum(c) || c >= 128; }

// A first pass cuts the text into words, clauses and sentences. Questions and weights are set in
// later passes, because a question mark comes at the end of its sentence and a "but" lowers
// clauses that were read before it.
Tokens tokenize(std::string_view text) {
  Tokens t;
  t.clauses.push_back({});
  int sentence = 0;
  std::vector<int> sentence_of_clause{0};
  std::vector<bool> sentence_question;
  auto new_clause = [&](bool contrast) {
    // A new clause opens only if the current one has a word. In "it's fine, but pricey" the comma
    // opens the second clause and "but", finding it still empty, only marks it as a contrast.
    // Otherwise an empty clause would stand between them.
    if (!t.words.empty() && t.words.back().clause == static_cast<int>(t.clauses.size()) - 1) {
      t.clauses.push_back({});
      sentence_of_clause.push_back(sentence);
    }
    t.clauses.back().contrast = t.clauses.back().contrast || contrast;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (is_word_byte(c) || c == '\'') {
      std::string raw;
      while (i < text.size()) {
        auto d = static_cast<unsigned char>(text[i]);
        // A curly apostrophe (E2 80 99) joins a word like a straight one.
        if (d == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            static_cast<unsigned char>(text[i + 2]) == 0x99) {
          // Stored as a straight apostrophe, so `second_person` recognises the contraction
          // whichever way it was typed.
          raw += '\'';
          i += 3;
          continue;
        }
        // A hyphen continues a word but cannot start one, so a dash standing between blanks is
        // skipped as a separator.
        if (!is_word_byte(d) && d != '\'' && !(d == '-' && !raw.empty())) break;
        raw += static_cast<char>(d);
        ++i;
      }
      std::string form;
      for (char ch : raw) {
        auto u = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(u)) form += ascii_lower(u);
      }
      while (!raw.empty() && (raw.front() == '\'' || raw.front() == '-')) raw.erase(0, 1);
      while (!raw.empty() && (raw.back() == '\'' || raw.back() == '-')) raw.pop_back();
      // Nothing left to match, as with a lone apostrophe. The index has already moved past these
      // bytes, so going on cannot loop.
      if (form.empty()) continue;
      // The contrast word itself is dropped; only its mark on the clause remains.
      if (among(form, kContrasts)) {
        new_clause(true);
        continue;
      }
      t.words.push_back({form, lower(raw), static_cast<int>(t.clauses.size()) - 1, sentence});
      continue;
    }
    if (c == '.' || c == '!' || c == '?' || c == ';' || c == ',' || c == ':') {
      // Commas and colons end a clause but not a sentence, so they do not prove that the text
      // carries sentence marks.
      if (c != ',' && c != ':') t.punctuated = true;
      if (c == '?' || c == '.' || c == '!' || c == ';') {
        if (static_cast<int>(sentence_question.size()) <= sentence) sentence_question.resize(sentence + 1, false);
        // The mark goes to the sentence it closes, so this has to happen before the counter moves
        // on.
        if (c == '?') sentence_question[sentence] = true;
        // Moves on only if the sentence has a word, so the three dots of "wait... what" end one
        // sentence, not three.
        if (!t.words.empty() && t.words.back().sentence == sentence) ++sentence;
      }
      new_clause(false);
    }
    ++i;
  }
  // Text may end without a mark; its last sentence still needs an entry, because the loop below
  // indexes by sentence.
  sentence_question.resize(sentence + 1, false);
  // Clauses begin with a contrast word or a question starter after fillers.
  std::vector<bool> seen(t.clauses.size(), false);
  for (std::size_t w = 0; w < t.words.size(); ++w) {
    auto& clause = t.clauses[t.words[w].clause];
    if (sentence_question[t.words[w].sentence]) clause.question = true;
    // Only the first word that is not a filler decides how a clause starts, though a question mark
    // has already been applied to it above.
    if (seen[t.words[w].clause]) continue;
    if (among(t.words[w].form, kFillers)) continue;
    seen[t.words[w].clause] = true;
    // Unpunctuated speech ("how much is it") shows a question only by how it starts.
    if (!t.punctuated && among(t.words[w].form, kQuestionStarts)) clause.question = true;
  }
  // A clause after "but" carries the turn; the ones before it count for less.
  for (std::size_t k = 0; k < t.clauses.size(); ++k) {
    bool later_contrast = false;
    // Looks at words rather than clauses, so a trailing contrast without words after it changes
    // nothing: "it's pricey though" keeps its full weight.
    for (const auto& w : t.words)
      later_contrast = later_contrast || (w.clause > static_cast<int>(k) && t.clauses[w.clause].contrast);
    // In "sounds good, but it's expensive" the first clause gets 0.6 and the second 1.5. A
    // contrast clause followed by another contrast ends at 1.5 * 0.6 = 0.9.
    if (t.clauses[k].contrast) t.clauses[k].weight = 1.5;
    if (later_contrast) t.clauses[k].weight *= 0.6;
  }
  return t;
}

struct Match {
  // Points into the static phrase table, so it stays valid after the search.
  const Phrase* phrase;
  std::size_t begin, end;  // token range
  Cue cue;                 // after negation
  bool negated = false;
};

// Built once, on first use, to avoid trying the entire table at every word. Each list runs from
// long to short, which `find_phrases` needs in order to stop at its first hit.
const std::map<std::string, std::vector<const Phrase*>, std::less<>>& phrases_by_first_word() {
  static const auto index = [] {
    std::map<std::string, std::vector<const Phrase*>, std::less<>> m;
    for (const auto& p : phrase_table()) m[std::string(p.words.substr(0, p.words.find(' ')))].push_back(&p);
    for (auto& [word, list] : m) {
      // Sorting by characters is enough: two phrases that both match at one place begin with the
      // same words, so the one with more characters also has more words.
      std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->words.size() > b->words.size(); });
    }
    return m;
  }();
  return index;
}

// The length in tokens when `phrase` starts at `at` within one clause (commas may fall inside), else 0.
std::size_t phrase_at(const Tokens& t, std::size_t at, std::string_view phrase) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos <= phrase.size()) {
    auto blank = phrase.find(' ', pos);
    std::string_view word = phrase.substr(pos, blank == std::string_view::npos ? std::string_view::npos : blank - pos);
    std::size_t k = at + n;
    // Running out of tokens is a failed match too, so a phrase cut off at the end of the turn does
    // not count.
    if (k >= t.words.size() || t.words[k].form != word) return 0;
    // Only a sentence end breaks a phrase: "no, thanks" matches "no thanks", while "no. Thanks"
    // does not.
    if (n > 0 && t.words[k].sentence != t.words[at].sentence) return 0;
    ++n;
    if (blank == std::string_view::npos) break;
    pos = blank + 1;
  }
  return n;
}

// Scans from left to right and takes the longest phrase at each word. The matches come out in text
// order without overlapping, and `apply_negation` relies on both when it treats the previous match
// as a border.
std::vector<Match> find_phrases(const Tokens& t) {
  std::vector<Match> found;
  const auto& index = phrases_by_first_word();
  for (std::size_t i = 0; i < t.words.size();) {
    auto it = index.find(t.words[i].form);
    std::size_t used = 0;
    if (it != index.end()) {
      for (const Phrase* p : it->second) {
        if (std::size_t n = phrase_at(t, i, p->words)) {
          found.push_back({p, i, i + n, p->cue});
          used = n;
          break;
        }
      }
    }
    // Continues after the whole match, so no word serves as evidence twice; without a match it
    // moves one word.
    i += used > 0 ? used : 1;
  }
  return found;
}

// A negator shortly before a phrase, with no other phrase and no new statement in between, flips it.
void apply_negation(const Tokens& t, std::vector<Match>& found) {
  for (std::size_t m = 0; m < found.size(); ++m) {
    Match& match = found[m];
    if (!(match.phrase->flags & kNegatable)) continue;
    // A negation used up by the phrase before, or standing in front of it, does not reach further:
    // in "not busy interested" only "busy" is flipped.
    const std::size_t earliest_free = m > 0 ? found[m - 1].end : 0;
    bool negated = false;
    // Reaches back at most four words, just enough for "not really all that busy". The second
    // bound keeps the index from wrapping below the first word.
    for (std::size_t back = 1; back <= 4 && back <= match.begin; ++back) {
      const std::size_t k = match.begin - back;
      if (k < earliest_free) break;
      const Token& w = t.words[k];
      if (w.clause != t.words[match.begin].clause) break;
      // "No" counts only directly in front, as in "no trouble with". Further back it is more
      // likely an answer to the user than part of the phrase.
      if (among(w.form, kNegators) || (w.form == "no" && back == 1)) {
        negated = true;
        break;
      }
      if (among(w.form, kSubjects)) break;
    }
    // For nouns the negation often follows. It must be one of the next two words: the first in
    // "the price isn't the problem", the second in "money is not an issue". The row's negated cue
    // then applies, which for these price words is `Nothing`.
    if (!negated && (match.phrase->flags & kNominal)) {
      // "the price isn't the problem", "money is not an issue"
      for (std::size_t k = match.end; k < match.end + 2 && k < t.words.size(); ++k) {
        if (t.words[k].clause != t.words[match.begin].clause) break;
        if (t.words[k].form == "isnt" || t.words[k].form == "arent" || t.words[k].form == "wasnt" ||
            t.words[k].form == "not") {
          negated = true;
          break;
        }
      }
    }
    if (negated) {
      // Kept apart from the cue, because `read_turn` needs it to raise the weight to 2 and to
      // leave the words unquoted.
      match.negated = true;
      match.cue = match.phrase->negated;
    }
  }
}

// Turns a token range into words the seller can say back: "my wife" gives "your wife", "we're
// fine" gives "you're fine". It looks words up by match form but copies the rest from the spoken
// text, so "don't" keeps its apostrophe.
std::string second_person(const std::vector<Token>& words, std::size_t begin, std::size_t end) {
  static const std::map<std::string, std::string, std::less<>> swap{
      {"i", "you"},     {"im", "you're"},   {"ive", "you've"},
      {"id", "you'd"},  {"ill", "you'll"},  {"me", "you"},
      {"my", "your"},   {"mine", "yours"},  {"myself", "yourself"},
      {"we", "you"},    {"were", "you're"}, {"weve", "you've"},
      {"wed", "you'd"}, {"well", "you'll"}, {"us", "you"},
      {"our", "your"},  {"ours", "yours"},  {"ourselves", "yourselves"},
      {"am", "are"}};
  std::string out;
  for (std::size_t k = begin; k < end; ++k) {
    if (!out.empty()) out += ' ';
    const auto& w = words[k];
    // "well" and "were" are only pronoun forms when spelled with the apostrophe.
    const bool contracted = w.text.find('\'') != std::string::npos;
    auto it = swap.find(w.form);
    // The four listed forms are also ordinary words, so without an apostrophe they are kept:
    // "were" stays "were", while "we're" becomes "you're".
    if (it != swap.end() &&
        (contracted || (w.form != "well" && w.form != "were" && w.form != "id" && w.form != "ill"))) {
      out += it->second;
    } else {
      out += w.text;
    }
  }
  return out;
}

// A provider named in the original spelling: a capitalised word or two after "use", "with", "have", …
std::string competitor_in(std::string_view text) {
  static const std::array<std::string_view, 24> kNotNames{
      "I",       "It",        "A",        "An",     "The",      "Our",    "We",      "My",
      "Them",    "That",      "This",     "Us",     "You",      "Him",    "Her",     "Monday",
      "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday", "Someone", "Somebody"};
  for (std::string name : names_after(text, {"use", "using", "with", "have", "got", "from", "by", "through"}, 3)) {
    while (!name.empty() && (name.back() == '.' || name.back() == '\'')) name.pop_back();
    auto first = name.substr(0, name.find(' '));
    if (std::find(kNotNames.begin(), kNotNames.end(), first) != kNotNames.end()) continue;
    return name;
  }
  return {};
}

// Indexed by the number of the cue, so the entries must follow the order of the first eight values
// of `Cue`.
constexpr Category kCategoryOf[] = {
    Category::Price,  Category::Timing, Category::CurrentProvider, Category::NotDecisionMaker,
    Category::NoNeed, Category::Trust,  Category::BrushOff,        Category::WantsPrice};

// The user's line asked for a yes to a next step ("does Thursday work?") or for a moment ("got a minute?").
bool proposes_next_step(std::string_view user_form) {
  // One of these anywhere in the line is enough. `read_turn` then counts a yes towards the next
  // step, and a bare "no" as a timing objection.
  for (std::string_view p : {"does tomorrow",
                             "does thursday",
                             "does monday",
                             "does tuesday",
                             "does wednesday",
                             "does friday",
                             "would tomorrow",
                             "would thursday",
                             "how about",
                             "calendar",
                             "book you",
                             "book a",
                             "set up a",
                             "schedule",
                             "pencil you in",
                             "lock in",
                             "get you started",
                             "get started",
                             "send over",
                             "send you the",
                             "shall we",
                             "should we",
                             "can we set",
                             "lets set",
                             "lets get",
                             "lets put",
                             "morning or afternoon",
                             "mornings or afternoons",
                             "works better",
                             "better for you",
                             "what day",
                             "what time",
                             "which day",
                             "when works"}) {
    if (has_phrase(user_form, p)) return true;
  }
  return false;
}

// A day or an hour ("Thursday", "tomorrow morning", "at 3"): a yes to one books the step; a yes to "shall
// we set something up?" still leaves the time to be found.
bool names_a_time(std::string_view form) {
  for (std::string_view p : {"monday",   "tuesday", "wednesday", "thursday",  "friday",   "saturday",  "sunday",
                             "tomorrow", "today",   "tonight",   "morning",   "mornings", "afternoon", "afternoons",
                             "evening",  "noon",    "next week", "this week", "oclock",   "am",        "pm"}) {
    if (has_phrase(form, p)) return true;
  }
  // "at 3", "at 10 30"
  for (std::size_t pos = form.find("at "); pos != std::string_view::npos; pos = form.find("at ", pos + 1)) {
    // The blank in front rules out words that merely end in "at", such as "that 3". The length
    // check comes before the digit is read, so a line ending in "at " stays within bounds.
    if ((pos == 0 || form[pos - 1] == ' ') && pos + 3 < form.size() &&
        std::isdigit(static_cast<unsigned char>(form[pos + 3]))) {
      return true;
    }
  }
  return false;
}

bool asks_permission(std::string_view user_form) {
  // A yes to one of these only lets the user go on, so `read_turn` counts it as warmth and not as
  // readiness. Entries are in match form, without apostrophes.
  for (std::string_view p : {"do you have a minute",
                             "do you have a second",
                             "do you have thirty seconds",
                             "got a minute",
                             "got a second",
                             "got thirty seconds",
                             "have a minute",
                             "have a quick minute",
                             "have thirty seconds",
                             "can i ask",
                             "could i ask",
                             "mind if i",
                             "is now a good time",
                             "is this a good time",
                             "a quick question",
                             "can i have",
                             "would it be ok",
                             "is that ok",
                             "sound fair",
                             "worth a conversation",
                             "tell you why"}) {
    if (has_phrase(user_form, p)) return true;
  }
  return false;
}

bool asks_after_wellbeing(std::string_view user_form) {
  return has_phrase(user_form, "how are you") || has_phrase(user_form, "hows it going") ||
         has_phrase(user_form, "how is your day") || has_phrase(user_form, "hows your day");
}

// The reading from the phrase table alone.
// `turned` tells whether a negation or a contrast decided the reading ("not busy", "not the price, the timing").
TurnReading phrase_reading(std::string_view prospect_text, std::string_view previous_user_text, bool& turned,
                           bool& negated) {
  TurnReading r;
  const Tokens t = tokenize(prospect_text);
  std::vector<Match> found = find_phrases(t);
  apply_negation(t, found);
  negated = std::any_of(found.begin(), found.end(), [](const Match& m) { return m.negated; });
  turned = negated || std::any_of(t.clauses.begin(), t.clauses.end(), [](const Clause& c) { return c.contrast; });
  const std::string user_form = match_form(previous_user_text);
  const bool after_proposal = proposes_next_step(user_form);
  const bool after_permission = asks_permission(user_form);

  // "I'm good, thanks" answers "how are you"; said to a pitch it is a polite no.
  if (asks_after_wellbeing(user_form)) {
    for (auto& m : found) {
      if (m.cue == Cue::BrushOff &&
          (m.phrase->words.starts_with("im good") || m.phrase->words.starts_with("were good"))) {
        m.cue = Cue::SmallTalk;
      }
    }
  }
  // Pain about the status quo makes a mention of the provider a topic, not a defence of it.
  std::vector<bool> clause_pain(t.clauses.size(), false);
  for (const auto& m : found) {
    if (m.cue == Cue::Pain) clause_pain[t.words[m.begin].clause] = true;
  }

  std::array<double, kCueCount> score{};
  std::array<const Match*, kCueCount> best{};
  bool hostile = false, intensified = false;
  for (const auto& m : found) {
    const int clause = t.words[m.begin].clause;
    if (m.cue == Cue::Provider && clause_pain[clause]) continue;
    double weight = m.phrase->weight;
    if (m.negated) weight = std::max(weight, 2.0);  // "not busy" says as much as "busy"
    weight *= t.clauses[clause].weight;
    const auto c = static_cast<std::size_t>(m.cue);
    score[c] += weight;
    if (!best[c] || m.phrase->weight > best[c]->phrase->weight) best[c] = &m;
    if ((m.phrase->flags & kHostile) && !m.negated) hostile = true;
    if (m.begin > 0 && among(t.words[m.begin - 1].form, kIntensifiers) && !m.negated && m.cue <= Cue::BrushOff) {
      intensified = true;
    }
  }
  auto s = [&](Cue c) { return score[static_cast<std::size_t>(c)]; };

  // A bare "no" to a request for a moment is a brush-off; to a proposed time, a timing objection.
  const bool only_no = t.words.size() <= 2 && !t.words.empty() &&
                       (t.words[0].form == "no" || t.words[0].form == "nope") && found.empty();
  if (only_no && after_permission) score[static_cast<std::size_t>(Cue::BrushOff)] += 2;
  if (only_no && after_proposal) score[static_cast<std::size_t>(Cue::Timing)] += 2;

  // Agreement means what it agrees to. Naming a time when asked for one ("mornings are better") is a yes.
  double affirm = s(Cue::Affirm);
  bool objects = false;
  for (Cue c : {Cue::Price, Cue::Timing, Cue::Provider, Cue::Authority, Cue::NoNeed, Cue::Trust, Cue::BrushOff}) {
    objects = objects || s(c) > 0;
  }
  const bool picks_time = after_proposal && !objects && names_a_time(match_form(prospect_text));
  if (picks_time) affirm = std::max(affirm, 1.0);
  double ready = s(Cue::Ready) + (after_proposal ? affirm * 2 + s(Cue::Interest) : 0);
  double warm = s(Cue::Interest) + s(Cue::OfferInterest) + s(Cue::Pain) + (after_permission ? affirm * 2 : 0);

  // The concern: the strongest category, unless warmth outweighs it.
  std::size_t top = 0;
  for (std::size_t c = 1; c < 8; ++c) {
    if (score[c] > score[top]) top = c;
  }
  double concern = score[top];
  const bool asks_price = top == static_cast<std::size_t>(Cue::AsksPrice);
  if (concern > 0 && (asks_price || concern >= warm) && concern >= ready) {
    r.category = kCategoryOf[top];
    r.strength = hostile ? 3 : intensified ? 2 : 1;
    if (const Match* m = best[top]; m && (m->phrase->flags & kQuote) && !m->negated) {
      r.their_words = second_person(t.words, m->begin, m->end);
    }
    for (const auto& m : found) {
      if (m.cue == Cue::Timing && (m.phrase->flags & kWhen)) r.their_time = second_person(t.words, m.begin, m.end);
    }
    if (r.category == Category::WantsPrice) r.strength = 0;
  }
  if (r.category == Category::CurrentProvider) r.competitor = competitor_in(prospect_text);

  // How strongly the phrases say what they say: the concern's weight, or the warmth that outweighed one.
  r.confidence = r.category != Category::None ? concern : warm;
  if (r.category == Category::None) {
    // A concern said with "not" in front ("we don't use anyone", "not busy") is as plain as the concern.
    for (const auto& m : found) {
      if (m.negated && m.phrase->cue <= Cue::BrushOff) r.confidence = std::max(r.confidence, 2.0);
    }
  }
  r.pain = s(Cue::Pain) > 0;
  r.offer_interest = s(Cue::OfferInterest) > 0;
  r.agrees = (after_proposal || after_permission) && (affirm > 0 || s(Cue::Interest) > 0 || s(Cue::Ready) > 0);
  r.accepts_next_step = after_proposal && r.agrees && !is_objection(r.category) &&
                        (names_a_time(user_form) || names_a_time(match_form(prospect_text)));
  // "Hello?" checks the line, it asks nothing.
  bool any_question = false;
  for (const auto& w : t.words) {
    static constexpr std::string_view kGreetings[] = {"hello", "hi", "hey", "yes", "yeah", "yep", "sorry", "speaking"};
    if (t.clauses[w.clause].question && !among(w.form, kGreetings)) any_question = true;
  }
  const double concern_weight = is_objection(r.category) ? concern : 0;

  if (ready > 0 && ready >= concern_weight && ready >= 2) {
    r.signal = Signal::ReadyToClose;
  } else if (any_question || r.category == Category::WantsPrice) {
    r.signal = Signal::Question;
  } else if (warm > 0 && warm > concern_weight) {
    r.signal = Signal::Interest;
  }

  bool only_small_talk = !t.words.empty();
  for (const auto& m : found) {
    if (m.cue != Cue::SmallTalk && m.cue != Cue::Affirm) only_small_talk = false;
  }
  std::size_t covered = 0;
  for (const auto& m : found) covered += m.end - m.begin;
  // Anything more than a greeting or "yeah, speaking" says something about the prospect.
  r.small_talk = only_small_talk && t.words.size() <= covered + 3 && r.category == Category::None;
  return r;
}

}  // namespace

namespace {}  // namespace

Ask ask_in(std::string_view text) {
  const std::string form = match_form(text);
  static const std::pair<std::string_view, Ask> kAsks[] = {{"how much time", Ask::Duration},
                                                           {"how much", Ask::Price},
                                                           {"what does it cost", Ask::Price},
                                                           {"what does that cost", Ask::Price},
                                                           {"whats it cost", Ask::Price},
                                                           {"what do you charge", Ask::Price},
                                                           {"whats the price", Ask::Price},
                                                           {"what would it cost", Ask::Price},
                                                           {"what are we talking", Ask::Price},
                                                           {"price wise", Ask::Price},
                                                           {"whats this about", Ask::About},
                                                           {"what is this about", Ask::About},
                                                           {"whats this regarding", Ask::About},
                                                           {"what about it", Ask::About},
                                                           {"what do you do", Ask::About},
                                                           {"what do you guys do", Ask::About},
                                                           {"are you selling", Ask::About},
                                                           {"what is it you do", Ask::About},
                                                           {"what are you selling", Ask::About},
                                                           {"whats it about", Ask::About},
                                                           {"what is this", Ask::About},
                                                           {"purpose of your call", Ask::About},
                                                           {"reason for your call", Ask::About},
                                                           {"reason for the call", Ask::About},
                                                           {"why are you calling", Ask::About},
                                                           {"why you calling", Ask::About},
                                                           {"what are you calling about", Ask::About},
                                                           {"who is this", Ask::Who},
                                                           {"whos this", Ask::Who},
                                                           {"whos calling", Ask::Who},
                                                           {"who is calling", Ask::Who},
                                                           {"who am i talking", Ask::Who},
                                                           {"who am i speaking", Ask::Who},
                                                           {"what company", Ask::Who},
                                                           {"who would", Ask::Who},
                                                           {"who will", Ask::Who},
                                                           {"who did you say", Ask::Who},
                                                           {"whod be", Ask::Who},
                                                           {"whod actually", Ask::Who},
                                                           {"who actually", Ask::Who},
                                                           {"who exactly", Ask::Who},
                                                           {"how long", Ask::Duration},
                                                           {"do i need to be", Ask::Presence},
                                                           {"do i have to be", Ask::Presence},
                                                           {"does someone need to be", Ask::Presence},
                                                           {"need to be there", Ask::Presence},
                                                           {"need to be home", Ask::Presence},
                                                           {"have to be there", Ask::Presence},
                                                           {"what time", Ask::Time},
                                                           {"when would", Ask::Time},
                                                           {"when could", Ask::Time},
                                                           {"how soon", Ask::Time},
                                                           {"when can", Ask::Time},
                                                           {"what days", Ask::Time},
                                                           {"what times", Ask::Time},
                                                           {"what dates", Ask::Time},
                                                           {"what date", Ask::Time},
                                                           {"which days", Ask::Time},
                                                           {"when were you", Ask::Time},
                                                           {"when are you thinking", Ask::Time},
                                                           {"when are we", Ask::Time},
                                                           {"whens", Ask::Time},
                                                           {"who are these", Ask::Who},
                                                           {"who are they", Ask::Who},
                                                           {"whos coming", Ask::Who},
                                                           {"who is coming", Ask::Who},
                                                           {"who comes", Ask::Who},
                                                           {"who does the", Ask::Who}};
  for (auto [phrase, ask] : kAsks) {
    if (has_phrase(form, phrase)) {
      // "how long have you been in business" asks about the seller, not how long the step takes.
      if (ask == Ask::Duration && (has_phrase(form, "how long have") || has_phrase(form, "how long has"))) continue;
      return ask;
    }
  }
  // "what about the landscaping" asks what the call is about; "what about Thursday" puts a time forward.
  if (has_phrase(form, "what about the") && time_phrase(text).empty()) return Ask::About;
  return Ask::None;
}

bool asks_yes_no(std::string_view text) {
  std::vector<std::string> words;
  {
    const std::string form = match_form(text);
    for (std::size_t pos = 0; pos < form.size();) {
      const auto blank = std::min(form.find(' ', pos), form.size());
      words.push_back(form.substr(pos, blank - pos));
      pos = blank + 1;
    }
  }
  static constexpr std::string_view kAux[] = {"do",   "does",  "did",  "should", "can",  "could", "would",
                                              "will", "is",    "are",  "was",    "were", "have",  "has",
                                              "am",   "shall", "isnt", "arent",  "dont", "doesnt"};
  static constexpr std::string_view kSubjects[] = {
      "i",       "we",       "you",       "it",       "they", "he",   "she",     "there",   "that",
      "this",    "these",    "those",     "my",       "our",  "your", "the",     "someone", "anyone",
      "anybody", "somebody", "something", "anything", "he",   "she",  "members", "people"};
  // Words a speaker starts a clause with before the question proper ("okay and do I need to…").
  static constexpr std::string_view kLeads[] = {"and",  "but", "so",   "also", "okay",  "ok",       "oh",      "hm",
                                                "hmm",  "um",  "uh",   "well", "then",  "alright",  "cool",    "great",
                                                "yeah", "yes", "sure", "wait", "quick", "question", "actually"};
  // A request ("can you send me…") is not a question to answer.
  static constexpr std::string_view kRequests[] = {"send", "email", "text", "call", "mail", "give", "put", "just"};
  auto among = [](std::string_view w, const auto& list) {
    return std::find(std::begin(list), std::end(list), w) != std::end(list);
  };
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    // "why is something wrong with it" asks too: a why before the verb.
    const bool after_why = i > 0 && words[i - 1] == "why";
    const bool clause_start = i == 0 || among(words[i - 1], kLeads) || after_why;
    if (!clause_start || !among(words[i], kAux) || !among(words[i + 1], kSubjects)) continue;
    if (words[i + 1] == "you" && i + 2 < words.size() && among(words[i + 2], kRequests)) continue;
    // "okay do it", "sure do that": a go-ahead.
    if (words[i] == "do" && i + 2 == words.size() && words[i + 1] != "you" && words[i + 1] != "i") continue;
    return true;
  }
  // A tag at the end asks for a yes or a no ("and no sunglasses on the card right").
  // Not where the tag agrees ("you're right", "that is correct", "just right").
  static constexpr std::string_view kAgreeing[] = {"all", "thats", "youre", "is", "its", "just", "exactly", "about"};
  return words.size() >= 3 && (words.back() == "right" || words.back() == "correct") &&
         !among(words[words.size() - 2], kAgreeing);
}

namespace {

bool looks_like_question(std::string_view text) {
  if (text.find('?') != std::string_view::npos) return true;
  const std::string form = match_form(text);
  for (std::string_view w :
       {"what",    "whats",     "how",      "hows",     "why",     "when",   "where",   "who",
        "whos",    "which",     "is it",    "is there", "are you", "do you", "does it", "does that",
        "can you", "could you", "would it", "will it",  "do i",    "can i",  "is that"}) {
    if (has_phrase(form, w)) return true;
  }
  return false;
}

// The act corpus was written concern by concern, so three rows in four are objections; halfway to even
// shares suits a call, where most turns are answers (tuned on the tuning calls).
constexpr double kFlattenActs = 0.5;

// A problem with today's setup is an opening worth digging into, so a fair chance of one counts.
constexpr double kPainLikely = 0.25;

// A complaint the phrases hear this plainly ("problems with", "not happy with") outweighs a model below
// kModelSure (tuned on the tuning rows).
constexpr double kPlainComplaint = 2.0;
constexpr double kModelSure = 0.95;
// Where a negation or a contrast decided the phrases' reading, they outweigh a model below this.
constexpr double kModelUnsure = 0.95;

std::optional<Category> category_of_label(std::string_view label) { return category_from_text(label); }

// "question:price" → Question, Price.
std::pair<Act, Ask> act_of_label(std::string_view label) {
  static constexpr std::pair<std::string_view, Act> kActs[] = {
      {"objection", Act::Objection}, {"agree", Act::Agree},      {"book", Act::Book},
      {"interest", Act::Interest},   {"pain", Act::Pain},        {"answer", Act::Answer},
      {"smalltalk", Act::SmallTalk}, {"question", Act::Question}};
  const auto colon = label.find(':');
  const std::string_view head = label.substr(0, colon);
  Act act = Act::Answer;
  for (auto [text, a] : kActs) {
    if (text == head) act = a;
  }
  Ask ask = Ask::None;
  if (colon != std::string_view::npos) ask = ask_from_text(label.substr(colon + 1)).value_or(Ask::Other);
  return {act, ask};
}

}  // namespace

TurnReading read_turn(std::string_view prospect_text, std::string_view previous_user_text) {
  bool turned = false, negated = false;
  TurnReading r = phrase_reading(prospect_text, previous_user_text, turned, negated);
  const auto features = turn_features(prospect_text, previous_user_text);
  const auto concern = classify(learnt_category_head(), features);
  const auto act = classify(learnt_act_head(), features, kFlattenActs);

  // The concern: the model's (its corpus has about a quarter of turns that raise nothing, as calls do, so
  // it needs no lean towards "none"); a hostile phrase is final.
  const Category phrase_category = r.category;
  const double phrase_weight = r.confidence;
  r.phrase_objection = is_objection(phrase_category);
  Category category = Category::None;
  double best = -1;
  for (const auto& c : concern) {
    if (c.probability > best) {
      best = c.probability;
      category = category_of_label(c.label).value_or(Category::None);
    }
  }
  double model_confidence = 0;
  for (const auto& c : concern) {
    if (category_of_label(c.label) == category) model_confidence = c.probability;
  }
  // Phrase rules where they add precision: a hostile phrase is final; a negation or contrast the phrases
  // read ("not the price, the timing") settles what an unsure model cannot; and a complaint about how things
  // are today ("we're not happy with our roofer") is an opening, whatever provider or price it names.
  if (r.strength >= 3 && is_objection(phrase_category)) {
    category = phrase_category;
    r.phrase_decided = true;
  } else if (turned && phrase_weight >= kPlainComplaint && model_confidence < kModelUnsure &&
             phrase_category != Category::WantsPrice) {
    category = phrase_category;
    r.phrase_decided = negated;
  } else if (phrase_category == Category::None && r.pain && phrase_weight >= kPlainComplaint &&
             (category == Category::CurrentProvider || category == Category::NoNeed || category == Category::Price) &&
             model_confidence < kModelSure) {
    category = Category::None;
  }
  for (const auto& c : concern) {
    if (category_of_label(c.label) == category) r.confidence = c.probability;
  }
  if (category != phrase_category) {
    r.category = category;
    r.strength = is_objection(category) ? 1 : 0;
    r.their_words.clear();
    r.their_time.clear();
    r.competitor.clear();
    if (category == Category::CurrentProvider) r.competitor = competitor_in(prospect_text);
  }

  auto [a, ask] = act_of_label(act.front().label);
  for (const auto& x : act) {
    if (x.label == "pain") r.pain_likelihood = x.probability;
  }
  // A question is taken from its words where they are plain ("how long does it take"), else from the model
  // when the turn reads as a question at all.
  const Ask asked = ask_in(prospect_text);
  if (asked != Ask::None) {
    a = Act::Question;
    ask = asked;
    r.plain_ask = true;
  } else if (a != Act::Question && asks_yes_no(prospect_text)) {
    // Speech has no question marks: a clause that opens with a verb before its subject ("should I bring
    // anyone") asks, whatever the model heard.
    a = Act::Question;
    ask = Ask::Other;
  } else if (a == Act::Question && !(looks_like_question(prospect_text) && act.front().probability >= 0.4)) {
    a = Act::Answer;
    ask = Ask::None;
  }
  if (r.category == Category::WantsPrice) {
    a = Act::Question;
    ask = Ask::Price;
  } else if (a == Act::Question && (ask == Ask::Price || !r.plain_ask) && is_objection(r.category)) {
    // A question only the model heard, in a turn that objects ("who gave you my number"), is the objection.
    a = Act::Objection;
    ask = Ask::None;
  }
  if (is_objection(r.category) && a != Act::Question) a = Act::Objection;
  if (!is_objection(r.category) && a == Act::Objection) a = Act::Answer;
  r.act = a;
  r.ask = a == Act::Question ? ask : Ask::None;
  r.pain = (r.pain || a == Act::Pain || r.pain_likelihood >= kPainLikely) && !is_objection(r.category);
  // The phrase table's signal stands where it saw one; the model fills in where it saw none.
  if (is_objection(r.category) && r.signal == Signal::Interest) r.signal = Signal::Neutral;
  if (r.signal == Signal::Neutral && !r.small_talk) {
    if (a == Act::Question) r.signal = Signal::Question;
    if (a == Act::Book) r.signal = Signal::ReadyToClose;
    if ((a == Act::Interest || a == Act::Pain) && !is_objection(r.category)) r.signal = Signal::Interest;
  }
  r.named_time = time_phrase(prospect_text);
  return r;
}

}  // namespace vocaro::services
