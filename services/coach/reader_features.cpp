#include "coach/reader_features.hpp"

#include <algorithm>
#include <cmath>

#include "coach/text_util.hpp"

namespace vocaro::services {
namespace {

template <std::size_t K>
bool among(std::string_view word, const std::string_view (&list)[K]) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

constexpr std::string_view kNegators[] = {"not",    "no",      "never",   "dont",    "doesnt",  "didnt",   "isnt",
                                          "arent",  "wasnt",   "werent",  "wont",    "cant",    "cannot",  "havent",
                                          "hasnt",  "hadnt",   "aint",    "nor",     "wouldnt", "couldnt", "shouldnt",
                                          "nobody", "nothing", "neither", "without", "hardly",  "nah"};
constexpr std::string_view kContrasts[] = {"but", "though", "although", "however", "except", "otherwise"};
// Words a turn may open with that say little on their own: "yeah, but it's too expensive" is a price objection.
constexpr std::string_view kLeads[] = {"yeah",  "yes",    "yep", "yup", "sure", "okay",     "ok",  "alright",
                                       "right", "well",   "um",  "uh",  "oh",   "so",       "hmm", "mhm",
                                       "look",  "listen", "mm",  "ah",  "huh",  "honestly", "like"};
constexpr std::string_view kAffirmations[] = {"yeah", "yes", "yep", "yup", "sure", "okay", "ok", "alright", "right"};
constexpr std::string_view kQuestionWords[] = {"what", "whats", "how",   "hows",  "why",  "when",   "where",
                                               "who",  "whos",  "which", "is",    "are",  "do",     "does",
                                               "did",  "can",   "could", "would", "will", "should", "whose"};

struct Word {
  std::string form;
  int clause;
};

// Words in match form (lower case, no apostrophes), with a clause index that grows at sentence marks,
// commas and contrast words. Contrast words themselves are kept as words too.
std::vector<Word> words_of(std::string_view text, std::vector<bool>& contrast_starts) {
  std::vector<Word> out;
  int clause = 0;
  contrast_starts.assign(1, false);
  std::string cur;
  auto flush = [&] {
    if (cur.empty()) return;
    if (among(cur, kContrasts)) {
      if (!out.empty() && out.back().clause == clause) {
        ++clause;
        contrast_starts.push_back(true);
      } else {
        contrast_starts.back() = true;
      }
    }
    out.push_back({cur, clause});
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_ascii_alnum(c)) {
      cur += ascii_lower(c);
    } else if (c == '\'' || (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                             static_cast<unsigned char>(text[i + 2]) == 0x99)) {
      if (c == 0xE2) i += 2;  // a curly apostrophe joins a word like a straight one
    } else {
      flush();
      if (c == '.' || c == ',' || c == '?' || c == '!' || c == ';' || c == ':') {
        if (!out.empty() && out.back().clause == clause) {
          ++clause;
          contrast_starts.push_back(false);
        }
      }
    }
  }
  flush();
  return out;
}

std::string bucket(std::size_t n) {
  if (n <= 1) return "1";
  if (n <= 3) return "2-3";
  if (n <= 7) return "4-7";
  if (n <= 15) return "8-15";
  return "16+";
}

constexpr std::uint64_t kFnvOffset = 1469598103934665603ull;

// FNV-1a goes byte by byte, so hashing a text's pieces in turn equals hashing the whole text.
void fnv1a(std::uint64_t& h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
}

// Calls `emit` with the pieces of each feature's text, in order; one generator serves both the texts and the
// hashed ids, and the ids need no string built.
template <class Emit>
void generate(std::string_view prospect_text, std::string_view user_before, Emit&& emit) {
  std::vector<bool> contrast_starts;
  std::vector<Word> words = words_of(prospect_text, contrast_starts);

  // A leading "yeah"/"sure" is stripped when words follow, and only noted: it never outweighs them.
  std::size_t start = 0;
  bool affirmed = false;
  while (start < words.size() && among(words[start].form, kLeads)) {
    affirmed = affirmed || among(words[start].form, kAffirmations);
    ++start;
  }
  const bool only_leads = start == words.size();
  if (only_leads) start = 0;
  if (affirmed && !only_leads) emit("lead:affirm");
  if (only_leads && !words.empty()) emit(affirmed ? "only:affirm" : "only:filler");
  emit("len:", bucket(words.size() - start));

  // Negation scope: up to three words after a negator, within its clause, read as "n:word".
  std::vector<std::string> marked;
  int scope = 0, scope_clause = -1;
  for (std::size_t i = start; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.clause != scope_clause) scope = 0;
    if (among(w.form, kContrasts)) scope = 0;
    marked.push_back(scope > 0 ? "n:" + w.form : w.form);
    if (scope > 0) --scope;
    if (among(w.form, kNegators)) {
      scope = 3;
      scope_clause = w.clause;
    }
  }
  std::string_view prev = "<s>";
  for (const auto& m : marked) {
    emit("w:", m);
    emit("b:", prev, " ", m);
    prev = m;
  }
  emit("b:", prev, " </s>");
  for (std::size_t i = 0; i + 2 < marked.size(); ++i) emit("t:", marked[i], " ", marked[i + 1], " ", marked[i + 2]);

  // Character n-grams survive misspellings and recogniser slips ("expensiv", "bugdet").
  std::string padded;
  for (std::size_t i = start; i < words.size(); ++i) {
    padded.assign(1, '<');
    padded += words[i].form;
    padded += '>';
    const std::string_view p = padded;
    for (std::size_t n = 3; n <= 4; ++n) {
      for (std::size_t k = 0; k + n <= p.size(); ++k) emit("c:", p.substr(k, n));
    }
  }

  // The clause that carries the turn: after the last contrast word, else the whole turn.
  int focus_clause = -1;
  for (std::size_t c = 0; c < contrast_starts.size(); ++c) {
    if (contrast_starts[c]) focus_clause = static_cast<int>(c);
  }
  if (focus_clause >= 0) emit("contrast");
  prev = "<f>";
  for (std::size_t i = start; i < words.size(); ++i) {
    if (words[i].clause < focus_clause) continue;
    const std::string& m = marked[i - start];
    if (among(words[i].form, kContrasts)) continue;
    emit("f:", m);
    emit("fb:", prev, " ", m);
    prev = m;
  }
  // A long ramble often names its concern at the end.
  const std::size_t n = words.size() - start;
  if (n > 10) {
    for (std::size_t i = words.size() - 6; i < words.size(); ++i) emit("e:", marked[i - start]);
  }
  // How the turn opens: questions show themselves by their first words in unpunctuated speech.
  if (!only_leads && start < words.size()) {
    emit("q1:", words[start].form);
    if (start + 1 < words.size()) emit("q2:", words[start].form, " ", words[start + 1].form);
    if (among(words[start].form, kQuestionWords)) emit("q:starts");
  }
  if (prospect_text.find('?') != std::string_view::npos) emit("q:mark");

  // What the user just said: a "yeah" answers it.
  std::vector<bool> user_contrasts;
  const std::vector<Word> user = words_of(user_before, user_contrasts);
  if (user.empty()) emit("u:none");
  bool user_asks = user_before.find('?') != std::string_view::npos;
  prev = "<u>";
  for (std::size_t i = 0; i < user.size(); ++i) {
    emit("u:", user[i].form);
    emit("ub:", prev, " ", user[i].form);
    prev = user[i].form;
    if (among(user[i].form, kQuestionWords) && (i == 0 || user[i].clause != user[i - 1].clause)) user_asks = true;
  }
  if (user_asks) emit("u:asks");
  if ((affirmed || only_leads) && user_asks) emit("x:yes-to-question");
  if ((affirmed || only_leads) && !user_asks && !user.empty()) emit("x:yes-to-statement");
}

}  // namespace

std::vector<std::string> turn_feature_texts(std::string_view prospect_text, std::string_view user_before) {
  std::vector<std::string> f;
  generate(prospect_text, user_before, [&](auto... parts) {
    std::string text;
    (text.append(std::string_view(parts)), ...);
    f.push_back(std::move(text));
  });
  return f;
}

std::vector<Feature> turn_features(std::string_view prospect_text, std::string_view user_before) {
  std::vector<std::uint32_t> ids;
  ids.reserve(256);
  generate(prospect_text, user_before, [&](auto... parts) {
    std::uint64_t h = kFnvOffset;
    (fnv1a(h, std::string_view(parts)), ...);
    ids.push_back(static_cast<std::uint32_t>(h % kFeatureSpace) + 1);
  });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<Feature> out;
  out.reserve(ids.size());
  const float value = ids.empty() ? 0.0f : 1.0f / std::sqrt(static_cast<float>(ids.size()));
  for (auto id : ids) out.push_back({id, value});
  return out;
}

}  // namespace vocaro::services
