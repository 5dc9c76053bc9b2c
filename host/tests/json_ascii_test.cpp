#include "core/json_ascii.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace vocaro {
namespace {

// What the page receives must be pure ASCII and parse to exactly the value the command answered; bytes
// that are not UTF-8 become U+FFFD each.
TEST(JsonAscii, EscapesEveryNonAsciiCharacterAndKeepsTheValue) {
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {R"({"a":[1,true,null],"s":"plain \"quoted\" \\ \n"})", R"({"a":[1,true,null],"s":"plain \"quoted\" \\ \n"})"},
      {"\"caf\xc3\xa9\"", R"("caf\u00e9")"},
      {"\"Zo\xc3\xab \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac\"", R"("Zo\u00eb \u2014 \u6771\u4eac")"},
      {"\"\xf0\x9f\x8e\xa7!\"", R"("\ud83c\udfa7!")"},  // past U+FFFF: a surrogate pair
      {"\"\xf4\x8f\xbf\xbf\"", R"("\udbff\udfff")"},    // U+10FFFF, the last code point
      {"\"\xef\xbf\xbf\"", R"("\uffff")"},
      {"\"\xe9t\xe9\"", R"("\ufffdt\ufffd")"},                    // Latin-1 bytes
      {"\"\xc0\xaf\"", R"("\ufffd\ufffd")"},                      // overlong
      {"\"\xed\xa0\x80x\"", R"("\ufffd\ufffd\ufffdx")"},          // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\"\xe2\x82\"", R"("\ufffd\ufffd")"},                      // cut short before the quote
      {"\"\xe2\x82", R"("\ufffd\ufffd)"},                         // cut short at the end of the text
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = "[";
    append_ascii_json(c.json, out);
    EXPECT_EQ(out, "[" + c.expected) << c.json;
    for (unsigned char ch : out) ASSERT_LT(ch, 0x80) << c.json;
    Json original = Json::parse(c.json, nullptr, false, true);
    if (original.is_discarded()) continue;  // ill-formed UTF-8 or a cut text: no value to keep
    EXPECT_EQ(Json::parse(c.expected), original) << c.json;
  }
}

}  // namespace
}  // namespace vocaro
