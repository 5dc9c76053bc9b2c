/*
 * Checks base64url coding and HS256 token verification against fixed answers. Tokens are signed by
 * the helper or pieced together from encoded parts, then verified at a time passed in as a value,
 * so no test has to wait. A table pairs each bad token with its exact error text, which also pins
 * down the order in which the checks run.
 */
#include "common/jwt.hpp"

#include <gtest/gtest.h>

namespace vocaro::services {
namespace {

TEST(Base64Url, RoundTripsEveryLengthAndRejectsForeignCharacters) {
  std::string bytes;
  // The first pass encodes the empty string and the last one 39 bytes, so each remainder of the
  // length modulo three occurs.
  for (int i = 0; i < 40; ++i) {
    auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    // The sum wraps around a byte: i = 0 adds 250, i = 1 adds 31 (287 - 256), so values above 127
    // are covered too.
    bytes += static_cast<char>(i * 37 + 250);
  }
  // The bits 11111011 11111111 split into 62, 63 and 60: the first two are where this alphabet has
  // - and _ in place of + and /.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  // A lone "a" carries six bits, too few for a byte.
  for (const char* bad : {"ab+c", "ab/c", "a", "ab c"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Jwt, ChecksSignatureExpiryNotBeforeAndAudience) {
  using namespace std::chrono;
  auto now = system_clock::now();
  long t = duration_cast<seconds>(now.time_since_epoch()).count();
  auto sign = [](Json c) { return jwt_sign_hs256(c, "s3cret"); };
  EXPECT_TRUE(jwt_verify_hs256(sign({{"exp", t + 60}}), "s3cret", JwtCheck{now, "", ""}));
  struct Case {
    std::string token, error;
  };
  // Several tokens have more than one fault, and the error expected is that of the check that
  // comes first: the one with "alg":256 is also unsigned and long expired.
  const std::vector<Case> cases{
      {sign({{"exp", t}}), "token: expired"},
      {sign({{"sub", "x"}}), "token: no expiry"},
      {sign({{"exp", t + 60}, {"nbf", t + 30}}), "token: not yet valid"},
      {sign({{"exp", t + 60}, {"aud", "other"}}), "token: wrong audience"},
      {jwt_sign_hs256({{"exp", t + 60}, {"aud", "vocaro-stt"}}, "other"), "token: bad signature"},
      {"a.b", "token: not three parts"},
      {"a.b.c.d", "token: not three parts"},
      {"***.e30.", "token: bad encoding"},
      // Headers a hand-made token could carry: each is refused with an answer, never an exception.
      {base64url_encode(R"({"alg":256})") + "." + base64url_encode(R"({"exp":1})") + ".", "token: algorithm not HS256"},
      {base64url_encode(R"({"alg":null})") + ".e30.", "token: algorithm not HS256"},
      {base64url_encode(R"({"alg":["HS256"]})") + ".e30.", "token: algorithm not HS256"},
      {base64url_encode(R"({"typ":"JWT"})") + ".e30.", "token: algorithm not HS256"},
      {base64url_encode(R"({"alg":"none"})") + ".e30.", "token: algorithm not HS256"},
      {base64url_encode(R"(["HS256"])") + ".e30.", "token: header not an object"},
      {base64url_encode(R"({"alg":"HS256"})") + "." + base64url_encode("[1]") + ".", "token: claims not an object"},
  };
  for (const auto& c : cases) {
    auto r = jwt_verify_hs256(c.token, "s3cret", JwtCheck{now, "", "vocaro-stt"});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(jwt_verify_hs256(sign({{"exp", t + 60}, {"aud", {"x", "vocaro-stt"}}}), "s3cret",
                               JwtCheck{now, "", "vocaro-stt"}));
  // A role that is not a string is a wrong role, not a crash.
  auto numeric_role =
      jwt_verify_hs256(sign({{"exp", t + 60}, {"role", 7}}), "s3cret", JwtCheck{now, "authenticated", ""});
  ASSERT_FALSE(numeric_role);
  EXPECT_EQ(numeric_role.error(), "token: wrong role");
}

}  // namespace
}  // namespace vocaro::services
