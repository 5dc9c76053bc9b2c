#pragma once
// Small text helpers for the built-in guide and coach. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vocaro::services {

// ASCII letter or digit, and its lower case; no locale lookup per byte (the reader runs these on every
// word of a long call).
constexpr bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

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

// The capitalised names that follow one of `lead_words` in `text`, in order: "we use Acme Cloud now" with
// lead "use" gives "Acme Cloud". A lead is a whole lower-case word followed by blanks; a name is one to
// `max_words` words that each start with a capital and go on in letters, digits and _ & ' . -.
// One pass over the text, however it is laid out: it reads what people say on a call.
std::vector<std::string> names_after(std::string_view text, const std::vector<std::string_view>& lead_words,
                                     std::size_t max_words);

}  // namespace vocaro::services
