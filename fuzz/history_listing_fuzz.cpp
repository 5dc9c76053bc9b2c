// The history listing's fast path against the full parser it stands in for: whenever the fast path
// answers, the full parser must accept the same text and mean the same value and listing key; when the
// full parser refuses a text (not JSON, not UTF-8, nested too deep), the fast path must refuse it too.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/history_store.hpp"
#include "core/json_depth.hpp"
#include "core/json_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vocaro;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out = "[";  // the listing appends to what it has so far
  auto fast = json_scan::compact_sorted(text, out);
  Json full = parse_json(text);
  if (!fast) {
    if (out != "[") std::abort();  // a refusal leaves the buffer as it was
    return 0;
  }
  if (full.is_discarded()) std::abort();  // the fast path kept a file the full parser skips
  Json compact = parse_json(std::string_view(out).substr(1));
  if (compact.is_discarded() || compact != full) std::abort();  // a different value
  if (fast->listing_key != listing_key(full)) std::abort();     // a different order
  // The compact copy is what the page receives: it must be exactly the full parser's serialisation,
  // apart from how numbers are spelled (they keep the file's form).
  if (compact.dump() != full.dump()) std::abort();
  return 0;
}
