// Measures the built-in coach on data written apart from it:
//  - the reader, turn by turn: the tuning rows kept out of the model (every eighth row of the training
//    corpus) and two held-out sets (each written by an author who never saw the corpus or the reader; the
//    second one, heldout-2, was written after the first had been measured, for the reader changed since);
//  - whole calls: for each prospect turn of a scripted call, the line the coach gives for the transcript so
//    far is checked against the kinds of reply the call's author wrote down as fitting. The checks below
//    read only the line's words, never the coach's own labels.
// Fails only on the tuning set; the held-out figures are reported, not asserted, and only as totals, so
// they cannot steer the tuning.
// Usage: vocaro_coach_eval CORPUS_DIR [--misses] [--heldout [NAME]]
// (--misses lists the tuning set's misses; --heldout adds the held-out figures, as the test does;
// --heldout NAME adds one more held-out folder, CORPUS_DIR/NAME, with turns (*.tsv) and whole calls
// (calls/*.json) as the others, measured the same way and printed beside them.)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coach/coach_engine.hpp"
#include "coach/playbook.hpp"
#include "coach/reader_corpus.hpp"
#include "coach/text_util.hpp"

namespace {

using namespace vocaro::services;
using vocaro::Json;
namespace fs = std::filesystem;

// Set by main while it reads the arguments and handed only to the two tuning runs. The held-out
// runs pass a literal false, so --misses never prints their turns.
bool show_misses = false;

struct Tally {
  int n = 0, right = 0, hard = 0, hard_right = 0;
  double share() const { return n ? 100.0 * right / n : 0; }
  double hard_share() const { return hard ? 100.0 * hard_right / hard : 0; }
};

// Reads each row by itself, with just the user's line before it as context, and counts it right
// when the category's text equals the row's label exactly. A label spelled differently from
// to_text's output therefore counts as a miss.
Tally reader_accuracy(const std::vector<CorpusRow>& rows, bool print_misses) {
  Tally t;
  for (const auto& row : rows) {
    const auto got = read_turn(row.prospect, row.user_before);
    const bool ok = to_text(got.category) == row.label;
    ++t.n;
    t.right += ok;
    if (row.hard) {
      ++t.hard;
      t.hard_right += ok;
    }
    if (!ok && print_misses) {
      std::printf("  reader miss %s: \"%s\" → %s (expected %s)\n", row.source.c_str(), row.prospect.c_str(),
                  std::string(to_text(got.category)).c_str(), row.label.c_str());
    }
  }
  return t;
}

// ---- Checks on a line's words ----

bool has_any(const std::string& form, std::initializer_list<std::string_view> phrases) {
  // Callers pass text that has been through match_form, so the phrase lists below are written in
  // lower case without apostrophes ("thatd be me"). A new phrase has to follow that form.
  for (auto p : phrases) {
    if (has_phrase(form, p)) return true;
  }
  return false;
}

// Shared by the "answer:time" and "book" checks and by asks_for_a_step. A phrase added here widens
// what fits as a time, but also what counts as asking again after agreement, where a single hit on
// the tuning calls fails the run.
bool names_a_day_or_hour(const std::string& form) {
  return has_any(
      form, {"monday",   "tuesday", "wednesday", "thursday", "friday",  "saturday",  "sunday",    "tomorrow", "today",
             "tonight",  "morning", "afternoon", "evening",  "oclock",  "am",        "pm",        "at one",   "at two",
             "at three", "at four", "at five",   "at ten",   "at nine", "at eleven", "this week", "next week"});
}

// Asks the prospect to pick or accept a time or a next step again.
bool asks_for_a_step(const std::string& line) {
  if (line.find('?') == std::string::npos) return false;
  // Only the questions count: the sentences that end in "?".
  std::string questions;
  std::size_t start = 0;
  // Each ".", "!" or "?" ends a sentence, and only those ended by "?" are kept. "Great. Does
  // Friday work? Bye" leaves " Does Friday work ", which names a day; "See you Friday. All good?"
  // leaves only " All good ", which does not. Text after the last mark is dropped, and the added
  // space keeps the words of two questions apart.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '.' || line[i] == '!' || line[i] == '?') {
      if (line[i] == '?') questions += line.substr(start, i - start) + " ";
      start = i + 1;
    }
  }
  const std::string q = match_form(questions);
  return names_a_day_or_hour(q) ||
         has_any(q, {"what day", "what time", "which day", "calendar", "book", "schedule", "set up", "worth a look",
                     "would that work", "does that work", "make sense", "would that help", "would that be useful",
                     "get started", "come out", "take a look", "when would", "when works", "when can"});
}

// Decides from the words alone whether a line is a reply of the given kind. Each kind the call
// files may expect has its own branch with a phrase list, and one matching phrase is usually
// enough. The profile matters only for the kinds where the speaker may give a name.
bool fits(const std::string& kind, const std::string& line, const Json& profile) {
  const std::string f = match_form(line);
  const bool question = line.find('?') != std::string::npos;
  const std::string first_name = match_form(profile.value("firstName", ""));
  const std::string business = match_form(profile.value("businessName", ""));
  // "handle:wants the price" is answered like a price question, so it has to be caught here: the
  // "handle:" branch further down has no case for it and would return false. Digits and "$" are
  // looked for in the line as spoken, not in its match form.
  if (kind == "answer:price" || kind == "handle:wants the price") {
    return std::any_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
           line.find('$') != std::string::npos ||
           has_any(f, {"dollars", "free", "a month", "a year", "per hour", "an hour", "depends", "real number"});
  }
  if (kind == "answer:time") return names_a_day_or_hour(f);
  if (kind == "answer:duration") return has_any(f, {"minute", "minutes", "hour", "an hour", "half an hour"});
  if (kind == "answer:who") {
    // The profile's names count only when they are filled in; a profile without them leaves just
    // the fixed phrases to match.
    return (!first_name.empty() && has_phrase(f, first_name)) || (!business.empty() && has_phrase(f, business)) ||
           has_any(f, {"thatd be me", "itd be me", "itll be me", "one of our", "our team"});
  }
  if (kind == "answer:presence") {
    return has_any(f, {"be there", "someones there", "someone there", "online", "join from", "need to be", "be home",
                       "without you"});
  }
  if (kind == "answer:about") {
    return has_any(f, {"we help", "we do", "we work with", "we make", "calling because", "the reason im calling"});
  }
  if (kind == "answer:other") {
    return has_any(f, {"good question", "fair question", "great question", "not that i know", "honestly", "yes", "no",
                       "short answer"});
  }
  if (kind.starts_with("handle:")) {
    // "handle:" is seven characters long, so "handle:trust" leaves "trust". What remains must be
    // one of the objection names below, letter for letter.
    const std::string c = kind.substr(7);
    if (c == "price") {
      return has_any(f, {"price", "cost", "budget", "invest", "payback", "pays for itself", "paid for itself",
                         "comparing", "worth", "spend", "afford", "money", "cheaper", "expensive"});
    }
    if (c == "timing") {
      return has_any(f, {"busy", "later", "quick", "call you back", "better time", "timing", "moment", "tomorrow",
                         "what changes", "five minutes", "one question"});
    }
    if (c == "current provider") {
      return has_any(f, {"current", "switch", "who you have", "with them", "second opinion", "had someone", "agreement",
                         "go with", "covered", "solid choice", "keep who"});
    }
    if (c == "not the decision maker") {
      return has_any(f, {"who else", "decide", "decision", "together", "weigh in", "bring it up", "up to you",
                         "partner", "wife", "husband", "boss", "owner", "both of you"});
    }
    if (c == "no need") {
      return has_any(f, {"handling it today", "working", "have to change", "compare", "glad", "where things slip",
                         "check", "worth a look", "last"});
    }
    if (c == "trust") {
      return has_any(f, {"look us up", "our details", "fair question", "careful", "comfortable", "references",
                         "reviews", "no catch", "the catch", "fair to ask", "why i called"});
    }
    if (c == "brush-off") {
      return has_any(f, {"before i let you go", "thirty seconds", "off our list", "useful", "a fit", "one question"});
    }
    return false;
  }
  // Digging, discovering and booking need a question mark somewhere in the line besides a fitting
  // phrase, since a statement with the same words draws nothing out of the prospect.
  if (kind == "dig") {
    return question && has_any(f, {"how often", "what happened", "how long", "cost you", "biggest", "headache",
                                   "when that", "tell me more", "how much", "what does that", "how many"});
  }
  if (kind == "introduce") {
    return (!first_name.empty() && has_phrase(f, first_name)) || has_any(f, {"this is", "my name"});
  }
  if (kind == "discover") {
    return question && has_any(f, {"how are you handling", "how do you", "who takes care", "what do you", "today",
                                   "right now", "change one thing", "currently"});
  }
  if (kind == "pitch") {
    return has_any(f, {"we help", "we do", "we work with", "where we help", "how wed help", "how we would help",
                       "we make", "we offer"});
  }
  // Here the day may stand outside the question: "Friday is open. OK?" fits, although
  // asks_for_a_step, which looks only inside the question, would not count it.
  if (kind == "book") {
    return question && (names_a_day_or_hour(f) || has_any(f, {"calendar", "what day", "book", "this week"}));
  }
  if (kind == "confirm") {
    return has_any(f, {"youre down for", "set for", "ill send", "details", "in the calendar", "best number",
                       "best email", "so thats", "youre all set", "confirm"});
  }
  if (kind == "close") {
    return has_any(f, {"thank", "thanks", "have a great", "have a good", "talk soon", "bye", "take care"});
  }
  // An unknown kind fits no line, so a misspelled one in a call file shows up as a miss rather
  // than as an error.
  return false;
}

// Totals over all calls of one folder. Turns counts only the prospect turns that carry
// expectations; after_agreement is the part of them from the agreed step onward, and
// asks_after_agreement the part of those whose line asks again.
struct CallTally {
  int turns = 0, fit = 0, after_agreement = 0, asks_after_agreement = 0, calls = 0;
  double share() const { return turns ? 100.0 * fit / turns : 0; }
};

// Replays one call turn by turn, adding to the caller's tally. Reading and line are worked out
// afresh at each checked turn from the transcript up to there, so the coach never sees a later
// turn, and its own lines are not put into the transcript: the scripted user turns are.
void run_call(const fs::path& file, CallTally& t, bool print_misses) {
  std::ifstream in(file);
  const Json call = Json::parse(in, nullptr, false);
  // A broken file ends the whole run with status 1. Skipping it would quietly change the totals
  // that the floors in main are compared with.
  if (call.is_discarded() || !call.contains("turns")) {
    std::fprintf(stderr, "eval: %s is not a call\n", file.string().c_str());
    std::exit(1);
  }
  ++t.calls;
  CoachRequest req;
  req.profile = call.value("profile", Json::object());
  // Without a string under "agreed", no turn of the call counts as after agreement, whatever its
  // expectations say.
  const bool has_agreement = call.contains("agreed") && call["agreed"].is_string();
  bool agreed = false;
  for (const auto& turn : call["turns"]) {
    const std::string speaker = turn.value("speaker", "");
    // The turn is added before the check below can skip it, so user turns and prospect turns
    // without expectations still serve as context for later ones. Any speaker other than
    // "prospect" is taken as the user.
    req.transcript.push_back({speaker == "prospect" ? "prospect" : "user", turn.value("text", "")});
    if (speaker != "prospect" || !turn.contains("expect")) continue;
    std::vector<std::string> expect = turn["expect"].get<std::vector<std::string>>();
    // The call's author marks the agreed step: from the first turn where only confirming or closing fits.
    const bool only_after =
        std::all_of(expect.begin(), expect.end(), [](const auto& k) { return k == "confirm" || k == "close"; });
    // The expectations ["confirm", "close"] set the flag, and ["confirm"] alone does too;
    // ["close"] alone or ["confirm", "book"] does not. Once set it stays set for the rest of the
    // call, and the turn that sets it is already checked as one after agreement.
    if (has_agreement && only_after && std::find(expect.begin(), expect.end(), "confirm") != expect.end())
      agreed = true;
    CallReading reading = read_call(req);
    const std::string line = coach_line(req, reading, Playbook::builtin());
    bool ok = std::any_of(expect.begin(), expect.end(), [&](const auto& k) { return fits(k, line, req.profile); });
    bool asks_again = false;
    if (agreed) {
      ++t.after_agreement;
      // Asking again overrides a fitting phrase. "You're down for Friday. Does 3 pm work?" matches
      // "confirm", yet its question names an hour, so the turn becomes a miss and is counted in
      // asks_after_agreement as well.
      if (asks_for_a_step(line)) {
        asks_again = true;
        ++t.asks_after_agreement;
        ok = false;
      }
    }
    ++t.turns;
    t.fit += ok;
    if (!ok && print_misses) {
      std::string kinds;
      for (const auto& k : expect) kinds += (kinds.empty() ? "" : ", ") + k;
      std::printf("  call miss %s%s: \"%s\"\n     expect [%s] (move %s; read as %s, %s %s%s%s%s%s%s)\n     line: %s\n",
                  file.stem().string().c_str(), asks_again ? " (asks again for what was agreed)" : "",
                  turn.value("text", "").c_str(), kinds.c_str(), std::string(to_text(reading.move)).c_str(),
                  std::string(to_text(reading.turn.category)).c_str(), std::string(to_text(reading.turn.act)).c_str(),
                  std::string(to_text(reading.turn.ask)).c_str(), reading.turn.pain ? ", pain" : "",
                  reading.call.agreed ? ", agreed " : "", reading.call.agreed_time.c_str(),
                  reading.call.confirmed ? ", confirmed" : "", reading.call.open_objection() ? ", objection open" : "",
                  line.c_str());
      // What the reader alone makes of the turn, before the call state weighs it.
      std::string user_before;
      // Starts at the index of the current prospect turn, and the decrement in the condition steps
      // past it before the first look. With three entries it looks at 1 and then 0; with one entry
      // the body never runs and user_before stays empty.
      for (std::size_t i = req.transcript.size() - 1; i-- > 0;) {
        if (req.transcript[i].speaker != "prospect") {
          user_before = req.transcript[i].text;
          break;
        }
      }
      const auto alone = read_turn(turn.value("text", ""), user_before);
      std::printf("     reader alone: %s at %.2f\n", std::string(to_text(alone.category)).c_str(), alone.confidence);
    }
  }
}

// A missing folder gives an empty tally instead of an error. For the tuning calls main turns that
// into a failure; for held-out calls it is printed as zeros.
CallTally run_calls(const fs::path& dir, bool print_misses) {
  CallTally t;
  if (!fs::exists(dir)) return t;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  // Directory iteration has no fixed order, so sorting keeps the list of misses in the same order
  // from run to run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) run_call(f, t, print_misses);
  return t;
}

// Loads the rows of every .tsv file in a folder, or just the tuning rows among them. An unreadable
// file ends the run, while a missing folder gives no rows.
std::vector<CorpusRow> rows_of(const fs::path& dir, bool tuning_only) {
  std::vector<CorpusRow> out;
  if (!fs::exists(dir)) return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".tsv") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto rows = read_corpus_file(f.string());
    if (!rows) {
      std::fprintf(stderr, "eval: %s\n", rows.error().c_str());
      std::exit(1);
    }
    for (std::size_t i = 0; i < rows->size(); ++i) {
      // The index starts from 0 in each file, so adding a file leaves the choice in the others
      // alone. Inserting a row in the middle of a file shifts those after it, which can change
      // which of them are tuning rows.
      if (!tuning_only || is_tuning_row(i)) out.push_back((*rows)[i]);
    }
  }
  return out;
}

}  // namespace

// Exits with 2 for wrong arguments, 1 for unusable data or a tuning result below the floors, and 0
// otherwise. The held-out figures do not affect the status, though a broken held-out file does.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vocaro_coach_eval CORPUS_DIR [--misses] [--heldout [NAME]]\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  bool heldout = false;
  std::string named;  // a held-out folder named after --heldout
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--misses") {
      show_misses = true;
    } else if (arg == "--heldout") {
      heldout = true;
      // The next argument is taken as a name unless it starts with "--", so "--heldout --misses"
      // names no folder. A named folder comes on top of the standard held-out sets, since the flag
      // is set either way.
      if (i + 1 < argc && !std::string(argv[i + 1]).starts_with("--")) named = argv[++i];
    } else {
      std::fprintf(stderr, "eval: unknown argument \"%s\"\n", arg.c_str());
      return 2;
    }
  }
  // A name is a folder beside the others, never a path elsewhere.
  if (!named.empty() && (named.find('/') != std::string::npos || named.find('\\') != std::string::npos ||
                         named == "." || named == ".." || named == "train" || named == "calls")) {
    // "train" and "calls" are refused along with paths because they hold the tuning data, whose
    // figures would otherwise be printed as held-out ones.
    std::fprintf(stderr, "eval: \"%s\" is not the name of a held-out folder under %s\n", named.c_str(),
                 corpus.string().c_str());
    return 2;
  }
  if (!named.empty() && !fs::is_directory(corpus / named)) {
    std::fprintf(stderr, "eval: no held-out folder %s\n", (corpus / named).string().c_str());
    return 2;
  }

  // Only these two results decide the exit status; the tallies after them are for printing.
  const Tally tuning = reader_accuracy(rows_of(corpus / "train", true), show_misses);
  const CallTally dev = run_calls(corpus / "calls", show_misses);
  const Tally held = heldout ? reader_accuracy(rows_of(corpus / "heldout", false), false) : Tally{};
  const CallTally held_calls = heldout ? run_calls(corpus / "heldout" / "calls", false) : CallTally{};
  const Tally held2 = heldout ? reader_accuracy(rows_of(corpus / "heldout-2", false), false) : Tally{};
  const Tally held_named = named.empty() ? Tally{} : reader_accuracy(rows_of(corpus / named, false), false);
  const CallTally held_named_calls = named.empty() ? CallTally{} : run_calls(corpus / named / "calls", false);

  std::printf("reader, tuning rows:   %5.1f %% of %d turns, %5.1f %% of %d hard ones (goals 85 %%, 75 %%)\n",
              tuning.share(), tuning.n, tuning.hard_share(), tuning.hard);
  if (heldout) {
    std::printf("reader, held-out:      %5.1f %% of %d turns, %5.1f %% of %d hard ones (reported, not asserted)\n",
                held.share(), held.n, held.hard_share(), held.hard);
    std::printf("reader, held-out 2:    %5.1f %% of %d turns, %5.1f %% of %d hard ones (reported, not asserted)\n",
                held2.share(), held2.n, held2.hard_share(), held2.hard);
  }
  std::printf(
      "calls, tuning set:     %5.1f %% of %d turns fit in %d calls; %d of %d lines after agreement ask for "
      "it again (goals 85 %%, 0)\n",
      dev.share(), dev.turns, dev.calls, dev.asks_after_agreement, dev.after_agreement);
  if (heldout) {
    std::printf(
        "calls, held-out:       %5.1f %% of %d turns fit in %d calls; %d of %d lines after agreement ask for "
        "it again (reported, not asserted)\n",
        held_calls.share(), held_calls.turns, held_calls.calls, held_calls.asks_after_agreement,
        held_calls.after_agreement);
  }
  if (!named.empty()) {
    const std::string label = named + ":";
    // A named folder may hold calls alone; its reader line is then left out, while its calls line
    // is printed even with no turns.
    if (held_named.n > 0) {
      std::printf("reader, %-14s %5.1f %% of %d turns, %5.1f %% of %d hard ones (reported, not asserted)\n",
                  label.c_str(), held_named.share(), held_named.n, held_named.hard_share(), held_named.hard);
    }
    std::printf(
        "calls, %-15s %5.1f %% of %d turns fit in %d calls; %d of %d lines after agreement ask for "
        "it again (reported, not asserted)\n",
        label.c_str(), held_named_calls.share(), held_named_calls.turns, held_named_calls.calls,
        held_named_calls.asks_after_agreement, held_named_calls.after_agreement);
  }

  // Either tally being empty would fail the floors anyway with a share of 0; this tells a wrong
  // folder apart from a coach that got worse.
  if (tuning.n == 0 || dev.turns == 0) {
    std::fprintf(stderr, "eval: no tuning rows or calls under %s\n", corpus.string().c_str());
    return 1;
  }
  // The goals are 85 % of turns read right (75 % of the hard ones), 85 % of call turns answered with a line
  // that fits, and no line after agreement asking for it again. The floors hold the coach to what it reaches
  // on the tuning set, so that it can only get better.
  constexpr double kReaderFloor = 87, kHardFloor = 82, kCallFloor = 86;
  // Goals and floors are separate tests: missing a goal only prints a note. A reader share of 86
  // meets the goal of 85 without a note, but still fails the run because the floor is 87.
  if (tuning.share() < 85 || tuning.hard_share() < 75) std::printf("eval: reader goal not met on the tuning rows\n");
  if (dev.share() < 85) std::printf("eval: call goal not met on the tuning calls\n");
  // The shares are compared unrounded, so 86.96 is printed as 87.0 and still falls short. One line
  // asking again after agreement fails the run however high the shares are, and so does a tuning
  // set without hard rows, whose hard share is 0.
  const bool ok = tuning.share() >= kReaderFloor && tuning.hard_share() >= kHardFloor && dev.share() >= kCallFloor &&
                  dev.asks_after_agreement == 0;
  if (!ok) std::printf("eval: the tuning set fell below what the coach reached before\n");
  return ok ? 0 : 1;
}
