#pragma once
// JSON text rewritten in ASCII: every character past U+007F becomes a \u escape (a surrogate pair past
// U+FFFF). A script engine keeps an all-ASCII string at one byte per character, so a large reply handed
// to the page as a string costs half the memory and copying of the same text with a few non-ASCII
// characters in it, and parses to the same value.

#include <string>
#include <string_view>

namespace vocaro {

// Appends `json` to `out` with non-ASCII characters escaped. Outside a string literal valid JSON has no
// non-ASCII bytes, so only strings change. A byte that does not start a well-formed UTF-8 sequence
// becomes U+FFFD, as a lenient decoder would read it.
void append_ascii_json(std::string_view json, std::string& out);

}  // namespace vocaro
