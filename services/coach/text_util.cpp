/*
 * Turns free text, such as a chat answer or what was said on a call, into forms that are easy to
 * compare, store or stream. The functions keep no state between calls and return new strings, so a
 * result never points into its input. List splitting builds on the smaller helpers: it cuts the
 * text at commas, then trims, strips a filler word from and capitalises each item. Name finding is
 * a separate scanner with its own character classes.
 */
#include "coach/text_util.hpp"

#include <algorithm>
#include <cctype>

namespace vocaro::services {

// A gap is only noted when met and written before the next letter or digit, so the result never
// starts or ends with a blank: " Don't  stop!" gives "dont stop".
std::string match_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (is_ascii_alnum(u)) {
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out += ascii_lower(u);
    } else if (c == '\'' || u >= 128) {
      // Apostrophes join ("don't" → "dont"); the bytes of a curly apostrophe do the same.
    } else {
      blank = true;
    }
  }
  return out;
}

// A hit inside a longer word moves the search on by one character instead of ending it: "use" in
// "reuse use" fails at 2 and matches at 6.
bool has_phrase(std::string_view form, std::string_view phrase) {
  for (std::size_t pos = form.find(phrase); pos != std::string_view::npos; pos = form.find(phrase, pos + 1)) {
    bool start_ok = pos == 0 || form[pos - 1] == ' ';
    std::size_t end = pos + phrase.size();
    bool end_ok = end == form.size() || form[end] == ' ';
    if (start_ok && end_ok) return true;
  }
  return false;
}

std::string trim(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The second trim removes blanks that the punctuation was hiding, so "Pricing ." gives "Pricing".
// A question mark stays.
std::string trim_answer(std::string_view text) {
  std::string t = trim(text);
  while (!t.empty() && (t.back() == '.' || t.back() == '!' || t.back() == ',' || t.back() == ';')) t.pop_back();
  return trim(t);
}

std::string capitalize(std::string text) {
  // The cast matters: toupper is undefined for a negative char, which a non-ASCII byte can be.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// At most one prefix goes, the first that matches, so a longer one must be listed before its own
// beginning. Prefixes must be lower case, since only the text is lowered.
std::string strip_prefix(std::string_view text, const std::vector<std::string_view>& prefixes) {
  std::string t = trim(text);
  std::string low = lower(t);
  for (auto p : prefixes) {
    // The prefix must end at a word's end, so "the" leaves "theory" alone.
    if (low.starts_with(p) && (low.size() == p.size() || !std::isalnum(static_cast<unsigned char>(low[p.size()])))) {
      // "Hey, I'm Sam" → "I'm Sam": the punctuation after a stripped word goes with it.
      std::string_view rest = std::string_view(t).substr(p.size());
      while (!rest.empty() && (rest.front() == ',' || rest.front() == '!' || rest.front() == '.' ||
                               rest.front() == '-' || rest.front() == ':' || rest.front() == ' ')) {
        rest.remove_prefix(1);
      }
      return trim(rest);
    }
  }
  return t;
}

std::vector<std::string> split_list(std::string_view text) {
  // Normalise the separators people use in a list to one character.
  std::string t;
  const std::string low = lower(text);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t matched = 0;
    // Order counts: were " and " tried before " and also ", the "also" left behind would use up
    // the single prefix strip_prefix removes.
    for (std::string_view sep : {" and also ", " and ", " & ", "; ", " plus ", "\n", "."}) {
      if (std::string_view(low).substr(i, sep.size()) == sep) {
        matched = sep.size();
        break;
      }
    }
    if (matched > 0) {
      t += ',';
      i += matched;
    } else {
      t += text[i++];
    }
  }
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= t.size()) {
    auto comma = t.find(',', start);
    std::string item =
        trim_answer(std::string_view(t).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    item = strip_prefix(item, {"honestly", "definitely", "probably", "mostly", "mainly", "also", "i think", "i guess",
                               "i struggle with", "i find", "the", "my"});
    // Drops empty and one-byte items: "price, and timing" becomes "price,,timing", whose middle
    // item is empty.
    if (item.size() > 1) items.push_back(capitalize(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string join_natural(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// The pieces joined together give the text back exactly; a second blank in a row becomes a piece
// of its own.
std::vector<std::string> word_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    auto blank = text.find(' ', start);
    std::size_t end = blank == std::string_view::npos ? text.size() : blank + 1;
    pieces.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

namespace {

bool is_word_char(unsigned char c) { return is_ascii_alnum(c) || c == '_'; }
bool is_name_char(unsigned char c) { return is_word_char(c) || c == '&' || c == '\'' || c == '.' || c == '-'; }
bool is_blank_char(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_capital(unsigned char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::vector<std::string> names_after(std::string_view text, const std::vector<std::string_view>& lead_words,
                                     std::size_t max_words) {
  std::vector<std::string> names;
  const std::size_t n = text.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto skip_blanks = [&](std::size_t i) {
    while (i < n && is_blank_char(at(i))) ++i;
    return i;
  };
  std::size_t i = 0;
  while (i < n) {
    if (!is_word_char(at(i))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && is_word_char(at(end))) ++end;
    const std::string_view word = text.substr(i, end - i);
    // Moves past the whole word before any test, so a lead is never found inside another word.
    i = end;
    if (end == n || !is_blank_char(at(end))) continue;
    if (std::find(lead_words.begin(), lead_words.end(), word) == lead_words.end()) continue;
    // The name: up to max_words capitalised words, each after blanks.
    std::size_t name_end = end;
    std::size_t cursor = end;
    for (std::size_t words = 0; words < max_words; ++words) {
      const std::size_t start = skip_blanks(cursor);
      // No blank since the last word ends the name, as does a word without a capital.
      if (start == cursor || start == n || !is_capital(at(start))) break;
      std::size_t stop = start + 1;
      while (stop < n && is_name_char(at(stop))) ++stop;
      // Moves only after an accepted word, which keeps trailing blanks out of the name.
      name_end = cursor = stop;
    }
    // The scan goes on right after the lead, so in "use using Acme" the second lead still gets its
    // turn.
    if (name_end == end) continue;
    const std::size_t name_start = skip_blanks(end);
    // Blanks between the words of a name become single spaces.
    std::string name;
    for (std::size_t k = name_start; k < name_end; ++k) {
      if (is_blank_char(at(k))) {
        if (!name.empty() && name.back() != ' ') name += ' ';
      } else {
        name += text[k];
      }
    }
    names.push_back(std::move(name));
    i = name_end;
  }
  return names;
}

}  // namespace vocaro::services
