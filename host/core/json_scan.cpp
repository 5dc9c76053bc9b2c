/*
 * Walks a JSON text once by recursive descent, checking the grammar and appending each accepted
 * token to the caller's string as it goes. compact_sorted starts Scanner::run, which calls value;
 * object and array call back into value one level deeper. The methods share the read position, the
 * output string and the key found so far. A false from one method passes straight up to run, so
 * nothing resumes after a refusal, and compact_sorted then cuts off the partial output.
 */
#include "core/json_scan.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "core/json_depth.hpp"

namespace vocaro::json_scan {
namespace {

class Scanner {
 public:
  Scanner(std::string_view in, std::string& out) : p_(in.data()), end_(in.data() + in.size()), out_(out) {}

  std::optional<Scanned> run() {
    skip_ws();
    if (!value(/*depth=*/0)) return std::nullopt;
    skip_ws();
    // Anything but white space after the one top-level value, as in `{} x`, refuses the whole
    // text.
    if (p_ != end_) return std::nullopt;
    return Scanned{key_};
  }

 private:
  bool eof() const { return p_ == end_; }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    // The length is compared first so that the view never reaches past end_, for example when the
    // input stops at `tru`.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    out_.append(word);
    p_ += word.size();
    return true;
  }

  // One UTF-8 sequence starting at p_ (a lead byte >= 0x80), as RFC 3629 allows it.
  bool utf8() {
    auto b = [&](int i) { return static_cast<unsigned char>(p_[i]); };
    auto cont = [&](int i) { return p_ + i < end_ && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    int n;
    // Lead bytes 0x80 to 0xC1 and 0xF5 upwards match no range and are refused. The euro sign, E2
    // 82 AC, takes the three-byte branch and moves p_ by 3.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (!cont(1)) return false;
      if (c == 0xE0 && b(1) < 0xA0) return false;  // overlong
      if (c == 0xED && b(1) > 0x9F) return false;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (!cont(1)) return false;
      if (c == 0xF0 && b(1) < 0x90) return false;  // overlong
      if (c == 0xF4 && b(1) > 0x8F) return false;  // above U+10FFFF
    } else {
      return false;
    }
    for (int i = 1; i < n; ++i) {
      if (!cont(i)) return false;
    }
    p_ += n;
    return true;
  }

  // A string whose raw text is copied as is. Keys may not hold escapes (their order would need decoding);
  // \u escapes anywhere go to the full parser, which knows the surrogate rules.
  bool string(bool is_key, std::string_view* raw) {
    const char* start = p_;
    ++p_;  // opening quote
    while (true) {
      if (eof()) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (is_key || end_ - p_ < 2) return false;
        char e = p_[1];
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
        p_ += 2;
      } else if (c >= 0x80) {
        if (!utf8()) return false;
      } else {
        ++p_;
      }
    }
    ++p_;  // closing quote
    // `raw` points into the input, not into out_, so it stays valid while out_ grows. For `"ab"`
    // p_ has moved 4 bytes, which leaves 4 - 2 = 2 for the text between the quotes.
    if (raw) *raw = std::string_view(start + 1, static_cast<std::size_t>(p_ - start - 2));
    out_.append(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool digits() {
    const char* s = p_;
    while (!eof() && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != s;
  }

  // Needs p_ on a '-' or a digit, which both callers check. A leading zero ends the integer part,
  // so `01` is read as `0` and the caller then refuses the `1` that follows.
  bool number(std::string_view* raw) {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (eof()) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (!eof() && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    // Exponents and very long numbers can overflow a double; the full parser decides those.
    if (!eof() && (*p_ == 'e' || *p_ == 'E')) return false;
    if (p_ - start > 64) return false;
    if (raw) *raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
    out_.append(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // Only a whole number that fits a signed 64-bit integer becomes the key. `12.5` and
  // 9223372036854775808 both give 0, yet the number is still copied and the scan goes on.
  static std::int64_t key_of(std::string_view number) {
    if (number.find('.') != std::string_view::npos) return 0;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    return ec == std::errc() && ptr == number.data() + number.size() ? v : 0;
  }

  // `depth` counts the containers around the value. Nesting past the host's limit is left to the full
  // parser (which refuses it) rather than recursed into.
  bool value(int depth) {
    if (eof()) return false;
    // The outermost container arrives with depth 0 and counts as 1, so exactly kMaxJsonDepth
    // nested containers are let through.
    if ((*p_ == '{' || *p_ == '[') && depth + 1 > kMaxJsonDepth) return false;
    switch (*p_) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string(false, nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(nullptr);
        return false;
    }
  }

  bool object(int depth) {
    out_.push_back('{');
    ++p_;
    skip_ws();
    if (!eof() && *p_ == '}') {
      out_.push_back('}');
      ++p_;
      return true;
    }
    std::string_view previous;
    bool first = true;
    while (true) {
      skip_ws();
      if (eof() || *p_ != '"') return false;
      std::string_view key;
      if (!string(true, &key)) return false;
      // string_view compares chars as unsigned bytes, so UTF-8 keys sort by code point. `first` is
      // needed because an empty first key is not greater than the empty `previous`.
      if (!first && !(previous < key)) return false;  // out of order or duplicate
      previous = key;
      first = false;
      skip_ws();
      if (eof() || *p_ != ':') return false;
      out_.push_back(':');
      ++p_;
      skip_ws();
      // Only the outermost object has depth 0, so a nested startedAt is copied like other members.
      // One that isn't a number also goes through value and leaves key_ at 0. The ascending order
      // rules out a second one.
      if (depth == 0 && key == "startedAt" && !eof() && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
        std::string_view raw;
        if (!number(&raw)) return false;
        key_ = key_of(raw);
      } else if (!value(depth + 1)) {
        return false;
      }
      skip_ws();
      if (eof()) return false;
      if (*p_ == ',') {
        out_.push_back(',');
        ++p_;
        // The next round insists on a key, so a trailing comma as in `{"a":1,}` is refused.
        continue;
      }
      if (*p_ != '}') return false;
      out_.push_back('}');
      ++p_;
      return true;
    }
  }

  bool array(int depth) {
    out_.push_back('[');
    ++p_;
    skip_ws();
    if (!eof() && *p_ == ']') {
      out_.push_back(']');
      ++p_;
      return true;
    }
    while (true) {
      skip_ws();
      // In `[1,]` this call meets the `]`, which starts no value, so the text is refused.
      if (!value(depth + 1)) return false;
      skip_ws();
      if (eof()) return false;
      if (*p_ == ',') {
        out_.push_back(',');
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      out_.push_back(']');
      ++p_;
      return true;
    }
  }

  const char* p_;
  const char* end_;
  std::string& out_;
  std::int64_t key_ = 0;
};

}  // namespace

std::optional<Scanned> compact_sorted(std::string_view text, std::string& out) {
  // `out` may already hold earlier text, so a refusal cuts back to this length instead of clearing
  // it.
  const std::size_t mark = out.size();
  auto scanned = Scanner(text, out).run();
  if (!scanned) out.resize(mark);
  return scanned;
}

}  // namespace vocaro::json_scan
