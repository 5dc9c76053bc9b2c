// What the page types into search, against the full-text engine: whatever the text, the query built from
// it is one the engine accepts (no syntax of the page's reaches it), and a marked snippet splits into
// pieces that give back its text.

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/history_digest.hpp"

namespace {

sqlite3* engine() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    const char* schema =
        "CREATE VIRTUAL TABLE t USING fts5(id UNINDEXED, transcript, cue, note, contact, business,"
        " tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3');"
        "INSERT INTO t VALUES('a', 'the roofer quoted a price', 'ask about NEAR', 'note: OR AND NOT', 'Zoë', 'Crêpe');";
    if (sqlite3_exec(d, schema, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return d;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vocaro;
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  if (auto query = full_text_query(typed)) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(engine(), "SELECT id FROM t WHERE t MATCH ?1", -1, &stmt, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_bind_text(stmt, 1, query->data(), static_cast<int>(query->size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) std::abort();
    sqlite3_finalize(stmt);
  }
  std::size_t hits = 0;
  Json pieces = snippet_pieces(typed, hits);
  std::string joined;
  std::size_t counted = 0;
  for (const auto& p : pieces) {
    joined += p["text"].get<std::string>();
    counted += p["hit"].get<bool>() ? 1 : 0;
  }
  if (counted != hits) std::abort();
  std::string plain;
  for (char c : typed) {
    if (c != kHitOpen && c != kHitClose) plain += c;
  }
  if (joined != plain) std::abort();
  return 0;
}
