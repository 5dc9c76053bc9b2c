#pragma once
// Regular expressions for reading what people type, matched in one pass over the text: the text's length
// times the pattern's bounds the work, and nothing recurses per character (std::regex's backtracking did,
// and a long run of blanks overflowed the coach's stack). The syntax is the ECMAScript subset the guide
// and the playbook use: literals, `.`, classes with ranges and \d \s \w, groups (capturing and `(?:`),
// `|`, `?` `*` `+` (and their lazy forms), `^` `$` `\b` `\B`. Matches are std::regex's: the leftmost, and
// among those the first by the pattern's order of alternatives and greediness. Bytes are compared as ASCII,
// as std::regex does in the "C" locale. Any thread; a pattern is immutable once built.

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocaro::services {

class LinearPattern {
 public:
  enum class Case { Sensitive, Insensitive };
  // Throws std::invalid_argument for a pattern outside the subset (these are the program's own).
  explicit LinearPattern(std::string_view pattern, Case letter_case = Case::Sensitive);

  struct Found {
    std::size_t begin = 0, end = 0;
    // groups[0] is the whole match, then each capturing group in order; a group that took no part is empty.
    std::vector<std::string_view> groups;
    std::string str(std::size_t group) const { return std::string(groups.at(group)); }
  };
  // The first match starting at or after `from` (what lies before it still counts for `\b`).
  std::optional<Found> search(std::string_view text, std::size_t from = 0) const;
  // `text` with every match, left to right and not overlapping, replaced by `with` (taken literally).
  std::string replace(std::string_view text, std::string_view with) const;

 private:
  enum class Op { Class, Split, Jump, Save, LineStart, LineEnd, WordBoundary, NotWordBoundary, Match };
  struct Step {
    Op op;
    int x = 0;  // Class: its set; Split: the preferred branch; Jump: target; Save: slot
    int y = 0;  // Split: the other branch
  };
  struct Node;
  struct Parser;
  void emit(const Node& node);
  int add(Step step);

  std::vector<Step> program_;
  std::vector<std::bitset<256>> sets_;
  std::bitset<256> first_bytes(bool at_start) const;
  // The bytes a match can start with, at the text's start and further on, to skip the rest while no match
  // is under way; all of them when the pattern can match nothing at all.
  std::bitset<256> first_, first_later_;
  std::size_t slots_ = 2;  // two per group, the whole match included
};

}  // namespace vocaro::services
