#include "core/json_ascii.hpp"

#include <cstdint>

namespace vocaro {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_unit(std::uint32_t unit, std::string& out) {
  const char escape[6] = {
      '\\', 'u', kHex[(unit >> 12) & 0xf], kHex[(unit >> 8) & 0xf], kHex[(unit >> 4) & 0xf], kHex[unit & 0xf]};
  out.append(escape, sizeof escape);
}

// Decodes the sequence at `s[i]` (a byte >= 0x80); answers its length and sets `cp`, or 0 when ill-formed.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len;
  std::uint32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if (cp < min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
  return len;
}

}  // namespace

void append_ascii_json(std::string_view json, std::string& out) {
  out.reserve(out.size() + json.size());
  std::size_t run = 0;  // start of the ASCII stretch not yet copied
  std::size_t i = 0;
  while (i < json.size()) {
    if (static_cast<unsigned char>(json[i]) < 0x80) {
      ++i;
      continue;
    }
    out.append(json, run, i - run);
    std::uint32_t cp = 0;
    std::size_t len = decode(json, i, cp);
    if (len == 0) {
      cp = 0xfffd;
      len = 1;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_unit(0xd800 + (cp >> 10), out);
      append_unit(0xdc00 + (cp & 0x3ff), out);
    } else {
      append_unit(cp, out);
    }
    i += len;
    run = i;
  }
  out.append(json, run, json.size() - run);
}

}  // namespace vocaro
