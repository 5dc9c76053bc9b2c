#pragma once
// Small text helpers for the built-in guide and coach. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vocaro::services {

// Lower-cased ASCII letters and digits with single blanks between words; apostrophes vanish
// ("Don't!" → "dont"), so phrase tables can be written without punctuation.
std::string match_form(std::string_view text);

// True when `phrase` (in match form) occurs in `form` on word boundaries.
bool has_phrase(std::string_view form, std::string_view phrase);

std::string trim(std::string_view text);
// Trims blanks and the punctuation a chat answer tends to end with.
std::string trim_answer(std::string_view text);
std::string capitalize(std::string text);
std::string lower(std::string_view text);
// Removes one of `prefixes` (compared case-insensitively, longest first as listed) from the start.
std::string strip_prefix(std::string_view text, const std::vector<std::string_view>& prefixes);

// Splits a free-text list ("cold opens, price objections and follow-ups") into its items.
std::vector<std::string> split_list(std::string_view text);

// Joins with ", " and a final " and ".
std::string join_natural(const std::vector<std::string>& items);

// Splits a line into pieces that each end after a blank, for streaming word by word.
std::vector<std::string> word_pieces(std::string_view text);

}  // namespace vocaro::services
