#include "core/json_scan.hpp"

#include <gtest/gtest.h>

#include "core/history_store.hpp"

namespace vocaro {
namespace {

// The fast path may decline anything, but what it accepts must mean exactly what the full parser
// reads, and it must never accept what the full parser rejects.
TEST(JsonScan, AgreesWithTheFullParser) {
  struct Case {
    std::string text;
    bool expect_fast;
  } cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": [true, false, null],\n  \"c\": {\"d\": \"x\"}\n}", true},
      {R"({"id":"z","startedAt":-17,"text":"caf\u00e9"})", false},  // \u escape: declined
      {"{\"id\":\"Zoë — 東京 🎧\",\"startedAt\":3000}", true},
      {R"({"b":1,"a":2})", false},  // unsorted: declined
      {R"({"a":1,"a":2})", false},  // duplicate key: declined
      {R"({"a\"b":1})", false},     // escaped key: declined
      {R"({"n":1e3})", false},      // exponent: declined
      {R"({"startedAt":2.5,"x":0.25,"y":-0})", true},
      {R"({"startedAt":18446744073709551615})", true},
      {R"({"startedAt":99999999999999999999999})", true},
      {R"({"startedAt":"4000"})", true},
      {R"({"s":"tab\tin\"side\\ \/ \n"})", true},
      {"[1, 2, {\"a\": []}]", true},
      {"\"just a string\"", true},
      {"", false},
      {"{", false},
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":-})", false},
      {R"({"a":tru})", false},
      {"{\"a\":\"raw\ncontrol\"}", false},
      {"{\"a\":\"\xe9t\xe9\"}", false},         // Latin-1 bytes
      {"{\"a\":\"\xc0\xaf\"}", false},          // overlong
      {"{\"a\":\"\xed\xa0\x80\"}", false},      // encoded surrogate
      {"{\"a\":\"\xf4\x90\x80\x80\"}", false},  // above U+10FFFF
      {"{\"a\":\"\xe2\x82\"}", false},          // truncated sequence
      {R"({"a":"\ud800"})", false},
      {R"({"a":1} {"b":2})", false},
      {std::string(300, '[') + std::string(300, ']'), false},
  };
  for (const auto& c : cases) {
    std::string out = "prefix";
    auto fast = json_scan::compact_sorted(c.text, out);
    EXPECT_EQ(fast.has_value(), c.expect_fast) << c.text;
    Json full = Json::parse(c.text, nullptr, false);
    if (!fast) {
      EXPECT_EQ(out, "prefix") << "a declined text leaves the buffer alone: " << c.text;
      continue;
    }
    ASSERT_FALSE(full.is_discarded()) << "accepted what the parser rejects: " << c.text;
    ASSERT_TRUE(out.starts_with("prefix"));
    std::string compact = out.substr(6);
    EXPECT_EQ(Json::parse(compact), full) << c.text;
    EXPECT_EQ(fast->listing_key, listing_key(full)) << c.text;
  }
}

}  // namespace
}  // namespace vocaro
