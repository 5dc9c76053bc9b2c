/*
 * Works on both sides of the history index: it reduces a parsed call record to a summary and one
 * searchable text per field, and it turns a typed search into a query and the engine's marked
 * snippets into pieces for display. The two sides meet in the control characters: append_clean
 * blanks them in stored text, so snippet_pieces can take each marker byte it meets as the engine's
 * own. Members of an unexpected type are skipped or counted as zero rather than failing the
 * record; only a bad id does that.
 */
#include "core/history_digest.hpp"

#include <algorithm>
#include <vector>

#include "core/history_store.hpp"

namespace vocaro {
namespace {

// Turns and cues are joined line by line; control characters are blanked, which also keeps the
// snippet markers out of stored text.
void append_clean(std::string& out, std::string_view text) {
  // Line breaks inside `text` are blanked below, so a newline in `out` only ever separates two
  // entries.
  if (!out.empty()) out += '\n';
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
}

void append_members(std::string& out, const Json& list, const char* member) {
  if (!list.is_array()) return;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    auto it = item.find(member);
    if (it != item.end() && it->is_string()) append_clean(out, it->get_ref<const std::string&>());
  }
}

std::string text_of(const Json& record, const char* member) {
  std::string out;
  auto it = record.find(member);
  if (it != record.end() && it->is_string()) append_clean(out, it->get_ref<const std::string&>());
  return out;
}

// Counts every entry, even those append_members skips for not being objects or lacking the text.
std::size_t length_of(const Json& record, const char* member) {
  auto it = record.find(member);
  return it != record.end() && it->is_array() ? it->size() : 0;
}

// Distinct concerns of the trail, in order of first appearance.
Json concerns_of(const Json& record) {
  Json concerns = Json::array();
  auto trail = record.find("sentimentTrail");
  if (trail == record.end() || !trail->is_array()) return concerns;
  // These views point into the strings of `record`, which stays unchanged for the whole call; the
  // Json array gets copies of its own.
  std::vector<std::string_view> seen;
  for (const auto& point : *trail) {
    if (!point.is_object()) continue;
    auto concern = point.find("concern");
    if (concern == point.end() || !concern->is_string()) continue;
    const std::string& text = concern->get_ref<const std::string&>();
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(text);
    concerns.push_back(text);
  }
  return concerns;
}

bool is_word_byte(unsigned char c) {
  // Bytes of non-ASCII characters stay in words; the engine's tokenizer decides what they are.
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string_view field_name(SearchField field) {
  switch (field) {
    case SearchField::transcript: return "transcript";
    case SearchField::cue: return "cue";
    case SearchField::note: return "note";
    case SearchField::contact: return "contact";
    case SearchField::business: return "business";
  }
  // Reached only by a value outside the enum, such as one cast from a bad index.
  return "transcript";
}

std::optional<RecordDigest> digest_record(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto id = record.find("id");
  if (id == record.end() || !id->is_string() || !is_valid_call_id(id->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  RecordDigest d;
  d.id = id->get<std::string>();
  d.listing_key = listing_key(record);

  // The members of this first list are always present, as null when the record lacks them, while
  // the two below are left out when missing or null. A record with neither "note" nor "agreed"
  // gets "note":null and no "agreed" key.
  Json summary = Json::object();
  for (const char* member :
       {"id", "startedAt", "durationSec", "prospect", "business", "outcome", "note", "talkRatio", "sentiment"}) {
    auto it = record.find(member);
    summary[member] = it == record.end() ? Json() : *it;
  }
  for (const char* member : {"coachLatencyMs", "agreed"}) {
    auto it = record.find(member);
    if (it != record.end() && !it->is_null()) summary[member] = *it;
  }
  summary["turnCount"] = length_of(record, "turns");
  summary["cueCount"] = length_of(record, "cues");
  summary["concerns"] = concerns_of(record);
  d.summary = summary.dump();

  // Each text's place comes from the SearchField value, and the index binds them to its columns by
  // that position, so the enum, this array and the table must keep one order. A missing list
  // becomes null here, which append_members ignores.
  append_members(d.texts[static_cast<std::size_t>(SearchField::transcript)], record.value("turns", Json()), "text");
  append_members(d.texts[static_cast<std::size_t>(SearchField::cue)], record.value("cues", Json()), "line");
  d.texts[static_cast<std::size_t>(SearchField::note)] = text_of(record, "note");
  d.texts[static_cast<std::size_t>(SearchField::contact)] = text_of(record, "prospect");
  d.texts[static_cast<std::size_t>(SearchField::business)] = text_of(record, "business");
  return d;
}

// Typing jan "two words" pri gives "jan" "two words" "pri"*, where the blanks between the quoted
// groups mean that all of them must match. Punctuation ends a word, so don't becomes "don" "t"*.
std::optional<std::string> full_text_query(std::string_view typed) {
  // Groups of words: one per unquoted word, one per quoted phrase.
  struct Group {
    std::vector<std::string> words;
    bool phrase = false;
  };
  std::vector<Group> groups;
  bool in_quotes = false;
  std::string word;
  auto end_word = [&] {
    if (word.empty()) return;
    if (in_quotes) {
      if (groups.empty() || !groups.back().phrase) groups.push_back({{}, true});
      groups.back().words.push_back(std::move(word));
    } else {
      groups.push_back({{std::move(word)}, false});
    }
    // A moved-from string has no guaranteed content, so it is emptied before the next word is
    // collected.
    word.clear();
  };
  for (char c : typed) {
    if (is_word_byte(static_cast<unsigned char>(c))) {
      word += c;
      continue;
    }
    // The word must end before the quote flips `in_quotes`, or the last word of a phrase would
    // land in a group of its own.
    end_word();
    if (c == '"') {
      in_quotes = !in_quotes;
      // A new phrase starts at each opening quote, even right after another one.
      if (in_quotes) groups.push_back({{}, true});
    }
  }
  end_word();
  // Empty phrases go before the last group is looked at: jan "" still ends in the word jan and
  // gets its prefix star.
  std::erase_if(groups, [](const Group& g) { return g.words.empty(); });
  if (groups.empty()) return std::nullopt;

  // Words hold only letters, digits and non-ASCII bytes, so inside double quotes none of them is syntax.
  std::string query;
  for (const Group& g : groups) {
    if (!query.empty()) query += ' ';
    query += '"';
    for (std::size_t i = 0; i < g.words.size(); ++i) {
      if (i) query += ' ';
      query += g.words[i];
    }
    query += '"';
  }
  // A phrase left unclosed at the end is still a phrase and gets no star.
  if (!groups.back().phrase) query += '*';
  return query;
}

Json snippet_pieces(std::string_view marked, std::size_t& hits) {
  Json pieces = Json::array();
  hits = 0;
  auto add = [&](std::string_view text, bool hit) {
    if (text.empty()) return;
    pieces.push_back({{"text", std::string(text)}, {"hit", hit}});
    if (hit) ++hits;
  };
  // The ellipses come off both ends before the split, so they never merge with neighbouring text.
  // The end is tested after the start was removed, so a text of a single "…" yields one piece, not
  // two.
  bool leading_cut = marked.starts_with(kEllipsis);
  if (leading_cut) marked.remove_prefix(kEllipsis.size());
  bool trailing_cut = marked.ends_with(kEllipsis);
  if (trailing_cut) marked.remove_suffix(kEllipsis.size());
  if (leading_cut) add(kEllipsis, false);
  bool hit = false;
  std::size_t from = 0;
  // The extra turn at i == size adds the text after the last marker. With \x01 and \x02 around Jan
  // in "…call Jan now", the pieces are "…", "call ", "Jan" as a hit and " now", and `hits` is 1.
  for (std::size_t i = 0; i <= marked.size(); ++i) {
    if (i < marked.size() && marked[i] != kHitOpen && marked[i] != kHitClose) continue;
    add(marked.substr(from, i - from), hit);
    if (i < marked.size()) hit = marked[i] == kHitOpen;
    from = i + 1;
  }
  if (trailing_cut) add(kEllipsis, false);
  return pieces;
}

}  // namespace vocaro
