/*
 * Tests that a speech token is accepted with its own secret until its lifetime ends, and refused
 * with a specific error otherwise. The time of the check is an argument, so expiry is tested by
 * adding seconds to one fixed moment instead of sleeping.
 */
#include "common/speech_token.hpp"

#include <gtest/gtest.h>

#include "common/jwt.hpp"

namespace vocaro::services {
namespace {

using namespace std::chrono_literals;

TEST(SpeechToken, AFreshTokenPassesUntilItExpiresAndOnlyWithItsSecret) {
  auto now = std::chrono::system_clock::now();
  std::string token = make_speech_token("shared", 60s, now);
  EXPECT_TRUE(check_speech_token(token, "shared", now));
  // The end of the lifetime is exclusive: a 60 s token still passes after 59 s, and the first case
  // below shows it refused at exactly 60 s.
  EXPECT_TRUE(check_speech_token(token, "shared", now + 59s));
  struct Case {
    std::string name, token, secret;
    std::chrono::system_clock::time_point at;
    std::string error;
  };
  auto t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::vector<Case> cases{
      {"expired", token, "shared", now + 60s, "token: expired"},
      {"other secret", token, "guessed", now, "token: bad signature"},
      {"empty", "", "shared", now, "token: missing"},
      // A sign-in token of the same secret is not a speech token.
      {"other audience", jwt_sign_hs256({{"aud", "authenticated"}, {"exp", t + 60}}, "shared"), "shared", now,
       "token: wrong audience"},
  };
  // The name is printed with a failure, since the table shares one assertion.
  for (const auto& c : cases) {
    auto checked = check_speech_token(c.token, c.secret, c.at);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
  // Two tokens made in the same second still differ.
  EXPECT_NE(make_speech_token("shared", 60s, now), token);
}

}  // namespace
}  // namespace vocaro::services
