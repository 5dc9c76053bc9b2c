/*
 * Holds LinearPattern against std::regex: the same pattern, letter case and text go through both,
 * and the results are compared as one string of position, length and groups. A table of chosen
 * probes and a run of random texts cover searching, and a second table covers replacing. The other
 * tests state their results directly: searching from an offset, a text of two million bytes on a
 * small thread stack, and patterns the constructor must refuse. linear() and reference() must list
 * their results in the same layout, or matches that agree would compare as different.
 */
#include "coach/linear_pattern.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <stdexcept>

namespace vocaro::services {
namespace {

using Case = LinearPattern::Case;

// What std::regex finds, as LinearPattern reports it: the reference on short texts, where its
// backtracking is harmless.
std::optional<std::vector<std::string>> reference(const std::string& pattern, Case c, const std::string& text) {
  // icase alone names no grammar, and std::regex then takes ECMAScript, so both branches read the
  // pattern by the same rules.
  const std::regex re(pattern, c == Case::Insensitive ? std::regex::icase : std::regex::ECMAScript);
  std::smatch m;
  if (!std::regex_search(text, m, re)) return std::nullopt;
  // The position goes first so that equal texts found at different places still differ.
  // "(a|ab)(c|bcd)(d*)" on "abcd" gives "0+4", then "abcd" as group 0, then "a", "bcd" and "".
  std::vector<std::string> groups{std::to_string(m.position(0)) + "+" + std::to_string(m.length(0))};
  // A group that took no part is written like one that matched an empty text, so the comparison
  // does not tell those two apart.
  for (std::size_t g = 0; g < m.size(); ++g) groups.push_back(m[g].matched ? m[g].str() : "");
  return groups;
}

std::optional<std::vector<std::string>> linear(const std::string& pattern, Case c, const std::string& text) {
  auto found = LinearPattern(pattern, c).search(text);
  if (!found) return std::nullopt;
  std::vector<std::string> groups{std::to_string(found->begin) + "+" + std::to_string(found->end - found->begin)};
  for (auto g : found->groups) groups.emplace_back(g);
  return groups;
}

// A match always starts with a bracket, so it cannot be mistaken for "no match"; an empty match at
// the start of a text, without groups, reads "[0+0][]".
std::string shown(const std::optional<std::vector<std::string>>& groups) {
  if (!groups) return "no match";
  std::string out;
  for (const auto& g : *groups) out += "[" + g + "]";
  return out;
}

struct Probe {
  std::string pattern;
  Case letter_case;
  std::string text;
};

// Where a one-pass matcher most easily parts from a backtracking one: which alternative and which
// repetition wins, what a group that took no part holds, and where \b, ^ and . stand.
TEST(LinearPattern, FindsWhatStdRegexFinds) {
  // "(x)?y|(z)" on "az" has to read "[1+1][z][][z]", the unused first group staying empty. "a|" on
  // "bab" has to match nothing at 0, because the earliest start wins over the "a" at 1.
  const std::vector<Probe> probes{
      {"(a|ab)(c|bcd)(d*)", Case::Sensitive, "abcd"},
      {"(a+)(a*)", Case::Sensitive, "aaaa"},
      {"(a+?)(a*)", Case::Sensitive, "aaaa"},
      {"(a*?)b", Case::Sensitive, "xaab"},
      {"(x)?y|(z)", Case::Sensitive, "az"},
      {"(?:(a)|b)+", Case::Sensitive, "ab"},
      {"\\bcat\\b", Case::Sensitive, "concat cat_ cat."},
      {"\\Bcat", Case::Sensitive, "cat concat"},
      {"\\b\\d+\\b", Case::Sensitive, "a1 22 x3"},
      {"^\\s*hi", Case::Sensitive, "  hi"},
      {"^hi", Case::Sensitive, "oh hi"},
      {"end$", Case::Sensitive, "end of the end"},
      {"a.c", Case::Sensitive, "a\nc a\rc a\tc"},
      {"a\\s+b", Case::Sensitive, "a\v\f\r\n\t b"},
      {"[A-Z][a-z'-]+", Case::Insensitive, "123 o'neil"},
      {"[^a-c]+", Case::Insensitive, "ABCdefABC"},
      {"[\\w&'.-]+", Case::Sensitive, "  Q&A-Labs. ok"},
      {"[\\s-]+x", Case::Sensitive, "a - -x"},
      {"\\$\\s?\\d[\\d,]*(?:\\.\\d+)?\\s?[kKmM]?", Case::Sensitive, "costs $ 12,000.50k a year"},
      {"my name is|my name's|i'm", Case::Insensitive, "Hi, MY NAME'S Jo"},
      {"(?:about |around )?(\\d+) (?:a|per) (month|year)", Case::Insensitive, "Around 800 Per Month"},
      {"caf\xC3\xA9", Case::Insensitive, "CAF\xC3\xA9 caf\xC3\x89"},
      {"", Case::Sensitive, "abc"},
      {"a|", Case::Sensitive, "bab"},
  };
  for (const auto& p : probes) {
    EXPECT_EQ(shown(linear(p.pattern, p.letter_case, p.text)), shown(reference(p.pattern, p.letter_case, p.text)))
        << p.pattern << " on \"" << p.text << "\"";
  }
}

// Patterns of the kinds the guide reads answers with, on random texts made of their own words and marks.
TEST(LinearPattern, AgreesWithStdRegexOnThousandsOfRandomTexts) {
  const std::vector<std::pair<std::string, Case>> patterns{
      {R"(\b(?:my name is|i'm|call me)\s+([A-Z][a-zA-Z'-]+))", Case::Insensitive},
      {R"(\b(?:my|our)\s+(?:business|company)(?:'s|\s+is|\s+name\s+is)\s+(?:called\s+)?(.+))", Case::Insensitive},
      {R"(\b(?:from|at|with)\s+((?:[A-Z][\w&'.-]*)(?:\s+(?:[A-Z][\w&'.-]*|&|of))*))", Case::Sensitive},
      {R"((?:about )?(?:\$\s?\d[\d,]*\s?[kK]?|(?:(?:a|and|)(?:one|two|ten)[\s-]+)*(?:one|two|ten)\s+dollars)(?:\s?(?:/|per|a)\s?(?:month|mo))?)",
       Case::Insensitive},
      {R"(\b(?:sell(?:ing)?(?: it)? to|work(?:ing)? with)\s+([^.,!?;]+))", Case::Insensitive},
      {R"((?:\b(?:sound|be|it)\s+(?:a\s+bit\s+)?|^\s*(?:a\s+bit\s+)?)((?:more|less)\s+[a-z-]+(?:\s+and\s+[a-z-]+)?))",
       Case::Insensitive},
      {R"(^\s*(?:new\s+)?(?:price|cost)\s*(?::|=|-)\s*(.+))", Case::Insensitive},
      {R"((\d+)\s*(?:\+\s*)?(year|yr|month))", Case::Sensitive},
  };
  const std::vector<std::string> pieces{
      "my",      "name", "is",  "i'm",     "call",  "me", "Sam",     "o'neil", "our",  "business", "company", "'s",
      "called",  "from", "at",  "with",    "Acme",  "&",  "of",      "Q.",     "$",    "12,000",   "1",       "k",
      "one",     "two",  "ten", "and",     "a",     "-",  "dollars", "per",    "/",    "month",    "mo",      "sell",
      "selling", "it",   "to",  "working", "sound", "be", "bit",     "more",   "less", "direct",   "price",   "cost",
      ":",       "=",    "+",   "year",    "yr",    ".",  ",",       "!",      "MY",   "NAME",     "Sell",    "_x"};
  // The empty gap glues two pieces together, so "my" and "name" can become "myname" and lose the
  // \b between them; "\n" and "\r" are characters that . does not match.
  const std::vector<std::string> gaps{" ", " ", " ", "", "  ", "\t", "\n", "\f", "\r"};
  // The fixed seed gives a build the same texts on each run, so a failure can be repeated.
  std::mt19937 random(40);
  int compared = 0;
  for (const auto& [pattern, letter_case] : patterns) {
    for (int n = 0; n < 600; ++n) {
      std::string text;
      const int words = static_cast<int>(random() % 9);
      for (int w = 0; w < words; ++w) text += pieces[random() % pieces.size()] + gaps[random() % gaps.size()];
      // ASSERT ends the test at the first difference, so one wrong rule does not print thousands
      // of failures.
      ASSERT_EQ(shown(linear(pattern, letter_case, text)), shown(reference(pattern, letter_case, text)))
          << pattern << " on \"" << text << "\"";
      ++compared;
    }
  }
  // 8 patterns times 600 texts. Adding or removing a pattern means changing this number too.
  EXPECT_EQ(compared, 4800);
}

TEST(LinearPattern, ReplacesEveryMatchAsStdRegexDoes) {
  // The first probe has to become "I ##want #a #deal, justly.": "really " still matches right
  // after the replaced "just ", because \b looks at the blank before it, and "justly" stays since
  // no blank follows "just".
  const std::vector<Probe> probes{
      {R"(\b(?:just|really|kind of) )", Case::Sensitive, "I just really want kind of a kind of deal, justly."},
      {R"(\$\d+(?: a month)?)", Case::Insensitive, "$5 A Month, then $7 and $9"},
      {R"(^\s*(?:a\s+)?great\s+call\s+(?:is|means)\s+)", Case::Insensitive, "  A great call is a great call is"},
      {R"(\bI'm\b)", Case::Sensitive, "I'm sure I'mx I'm"},
      {"x", Case::Sensitive, ""},
  };
  for (const auto& p : probes) {
    const std::regex re(p.pattern, p.letter_case == Case::Insensitive ? std::regex::icase : std::regex::ECMAScript);
    EXPECT_EQ(LinearPattern(p.pattern, p.letter_case).replace(p.text, "#"), std::regex_replace(p.text, re, "#"))
        << p.pattern << " on \"" << p.text << "\"";
  }
}

TEST(LinearPattern, SearchesOnFromAPositionWithWhatCameBeforeIt) {
  const LinearPattern word(R"(\b[a-z]+)");
  auto found = word.search("abc def", 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->str(0), "def");  // "bc" does not start a word
  // ^ stands for the start of the whole text, not for the position the search starts from.
  EXPECT_FALSE(LinearPattern("^a").search("aa", 1));
  // A start beyond the end of the text (4, with a length of 3) is answered with no match.
  EXPECT_FALSE(word.search("abc", 4));
}

// A million blanks after the lead, searched on a thread with a 256 KB stack: std::regex recursed once per
// blank and overflowed far larger stacks.
TEST(LinearPattern, AMillionBlanksAreOnePassOnASmallStack) {
  // The thread only fills this in, and the checks run after the join. found_in_dots starts as true
  // so that the final check fails unless the second search really ran and found nothing.
  struct Work {
    std::string text = "we use" + std::string(1000000, ' ') + "Acme," + std::string(1000000, '.');
    std::optional<std::string> named;
    bool found_in_dots = true;
  } work;
  auto run = [](void* arg) -> void* {
    auto* w = static_cast<Work*>(arg);
    // The comma after "Acme" ends the capture; without it the class, which holds the dot, would
    // run on through the million dots.
    const LinearPattern after_use(R"(\b(?:we use|using)\s+([A-Z][\w.-]*))", LinearPattern::Case::Insensitive);
    if (auto found = after_use.search(w->text)) w->named = found->str(1);
    // Each of the million dots can begin a match, and none is followed by a digit, so the search
    // has to give up on all of them.
    w->found_in_dots = LinearPattern(R"(\.\s*\d)").search(w->text).has_value();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // Cut to 20 characters so that a capture gone wrong does not print a million; the message gives
  // its full length instead.
  EXPECT_EQ(work.named.value_or("(none)").substr(0, 20), "Acme") << "of " << work.named.value_or("").size();
  EXPECT_FALSE(work.found_in_dots);
}

// The pattern is checked on construction, before any search. Some of these, such as "a{2}" and
// "(?=a)", are valid for std::regex but must still throw here.
TEST(LinearPattern, RefusesWhatItDoesNotSupport) {
  for (const char* pattern : {"(a", "a)", "[ab", "*a", "a**", "a{2}", "(?=a)", "\\q", "[z-a]", "\\b+", "a\\"}) {
    EXPECT_THROW(LinearPattern{pattern}, std::invalid_argument) << pattern;
  }
}

}  // namespace
}  // namespace vocaro::services
