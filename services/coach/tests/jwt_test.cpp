/*
 * Checks base64url coding and HS256 token verification through round trips and a table of bad
 * tokens. The token test signs claims with one secret, verifies them against a single instant and
 * matches each refusal to its exact error text.
 */
#include "common/jwt.hpp"

#include <gtest/gtest.h>

namespace vocaro::services {
namespace {

TEST(Base64Url, RoundTripsEveryLengthAndRejectsForeignCharacters) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    // Starts at 250 and wraps past 255 (the next is 287 - 256 = 31), so high and low bytes mix.
    bytes += static_cast<char>(i * 37 + 250);
  }
  // The bits 111110 111111 1111(00) give 62, 63 and 60: '-', '_' and '8', with no padding.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  for (const char* bad : {"ab+c", "ab/c", "a", "ab c"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Jwt, ChecksSignatureExpiryNotBeforeAndAudience) {
  using namespace std::chrono;
  // One instant serves both signing and checking, so exp equal to t tests the boundary: the expiry
  // second itself is refused.
  auto now = system_clock::now();
  long t = duration_cast<seconds>(now.time_since_epoch()).count();
  auto sign = [](Json c) { return jwt_sign_hs256(c, "s3cret"); };
  EXPECT_TRUE(jwt_verify_hs256(sign({{"exp", t + 60}}), "s3cret", JwtCheck{now, "", ""}));
  struct Case {
    std::string token, error;
  };
  const std::vector<Case> cases{
      {sign({{"exp", t}}), "token: expired"},
      {sign({{"sub", "x"}}), "token: no expiry"},
      {sign({{"exp", t + 60}, {"nbf", t + 30}}), "token: not yet valid"},
      {sign({{"exp", t + 60}, {"aud", "other"}}), "token: wrong audience"},
      {jwt_sign_hs256({{"exp", t + 60}, {"aud", "vocaro-stt"}}, "other"), "token: bad signature"},
      {"a.b", "token: not three parts"},
      {"a.b.c.d", "token: not three parts"},
      {"***.e30.", "token: bad encoding"},
  };
  for (const auto& c : cases) {
    auto r = jwt_verify_hs256(c.token, "s3cret", JwtCheck{now, "", "vocaro-stt"});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(jwt_verify_hs256(sign({{"exp", t + 60}, {"aud", {"x", "vocaro-stt"}}}), "s3cret",
                               JwtCheck{now, "", "vocaro-stt"}));
}

}  // namespace
}  // namespace vocaro::services
