#pragma once
// A fast path for reading stored records: one pass that validates a JSON text, copies it without
// insignificant white space and reads the top-level `startedAt`. It only answers when the compact
// copy is exactly what a full parse and re-serialisation would mean (members already in ascending key
// order, no escapes in keys, no \u escapes, no number a full parser might reject); otherwise the caller
// falls back to the full parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocaro::json_scan {

struct Scanned {
  std::int64_t listing_key = 0;
};

// Appends the compact form of `text` to `out` and returns the listing key, or returns nullopt (leaving
// `out` as it was) when the text needs the full parser, invalid text included.
std::optional<Scanned> compact_sorted(std::string_view text, std::string& out);

}  // namespace vocaro::json_scan
