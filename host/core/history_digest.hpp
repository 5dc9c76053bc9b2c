#pragma once
// What the history index keeps of one call record, and how a search text becomes a full-text query.
// Pure functions: the index (history_index.hpp) stores and queries what these produce.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vocaro {

// Where a search matched, in the order of the full-text table's columns.
enum class SearchField { transcript, cue, note, contact, business };
inline constexpr std::size_t kSearchFields = 5;
// "transcript", "cue", "note", "contact", "business".
std::string_view field_name(SearchField field);

struct RecordDigest {
  std::string id;
  std::int64_t listing_key = 0;                  // as list_calls orders by it
  std::string summary;                           // the summary object as compact JSON
  std::array<std::string, kSearchFields> texts;  // searchable text per field, control characters blanked
};

// Any thread. The digest of a parsed record, or nullopt when the record is not an object or has no valid
// string `id` (such records have no summary).
std::optional<RecordDigest> digest_record(const Json& record);

// Any thread. The full-text query for what the user typed: each word quoted (so nothing typed is query
// syntax), every word required, the last unquoted one also as a prefix; text in double quotes is a
// phrase. nullopt when the text holds no word at all.
std::optional<std::string> full_text_query(std::string_view typed);

// The snippet markers the index asks the engine for; record text never holds them (blanked).
inline constexpr char kHitOpen = '\x01';
inline constexpr char kHitClose = '\x02';
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

// Any thread. A marked snippet as pieces [{text, hit}], with each "…" where text was cut as a piece of
// its own. `hits` receives the number of matched pieces.
Json snippet_pieces(std::string_view marked, std::size_t& hits);

}  // namespace vocaro
