/*
 * Exercises key set parsing and token verification with keys generated on the spot, so no key
 * material is stored. The first test builds a mixed set, accepts properly signed tokens and then
 * runs a table of bad ones, comparing exact error texts. The second feeds in sets from which no
 * key survives.
 */
#include "common/jwks.hpp"

#include <gtest/gtest.h>

#include "common/tests/test_keys.hpp"

namespace vocaro::services {
namespace {

using testing::jwk_of;
using testing::make_key;
using testing::Pkey;
using testing::sign;

TEST(JwkSet, VerifiesES256AndRS256TokensWithTheKeyTheyNameAndNothingElse) {
  // `stranger` is never put in the set; it signs a token under a known `kid` to show that the name
  // alone proves nothing.
  Pkey ec = make_key(true), rsa = make_key(false), stranger = make_key(true);
  ASSERT_TRUE(ec && rsa && stranger);
  Json keys{{"keys", {jwk_of(ec.get(), "ec-1"), jwk_of(rsa.get(), "rsa-1"), Json{{"kty", "oct"}, {"k", "c2VjcmV0"}}}}};
  auto set = JwkSet::parse(keys.dump());
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->size(), 2u);  // the symmetric key is no public key

  // One clock reading serves both the claims and the check, so the outcome does not depend on how
  // long the test runs.
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const Json user{{"sub", "u1"}, {"role", "authenticated"}, {"exp", t + 60}};
  const JwtCheck check{now, "authenticated", ""};
  EXPECT_TRUE(set->verify(sign(ec.get(), {{"alg", "ES256"}, {"kid", "ec-1"}}, user), check));
  EXPECT_TRUE(set->verify(sign(rsa.get(), {{"alg", "RS256"}, {"kid", "rsa-1"}}, user), check));
  EXPECT_TRUE(set->verify(sign(ec.get(), {{"alg", "ES256"}}, user), check));  // no kid: every EC key is tried

  std::string good = sign(ec.get(), {{"alg", "ES256"}, {"kid", "ec-1"}}, user);
  std::string tampered = good;
  // Changes the last character but one, because the final one is not fully used: 64 signature
  // bytes take 86 characters, and the last carries just 2 of the 512 bits. A change to its other
  // bits would decode to the same signature.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  Json expired = user;
  expired["exp"] = t - 1;
  struct Case {
    std::string name, token, error;
  };
  const std::vector<Case> cases{
      {"another key", sign(stranger.get(), {{"alg", "ES256"}, {"kid", "ec-1"}}, user), "token: bad signature"},
      {"tampered", tampered, "token: bad signature"},
      {"unknown kid", sign(ec.get(), {{"alg", "ES256"}, {"kid", "ec-9"}}, user), "token: no key for it"},
      // An RSA signature presented as ES256 (or the reverse) never meets a key of the other type.
      {"algorithm swapped", sign(rsa.get(), {{"alg", "ES256"}, {"kid", "rsa-1"}}, user), "token: no key for it"},
      {"hs256", jwt_sign_hs256(user, "secret"), "token: algorithm not ES256 or RS256"},
      {"alg none", base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(user.dump()) + ".",
       "token: algorithm not ES256 or RS256"},
      {"alg not a string", base64url_encode(R"({"alg":1})") + "." + base64url_encode(user.dump()) + ".",
       "token: algorithm not ES256 or RS256"},
      {"expired", sign(ec.get(), {{"alg", "ES256"}, {"kid", "ec-1"}}, expired), "token: expired"},
  };
  // Comparing the text as well as the failure proves that each token was stopped by the intended
  // check and not by an earlier one.
  for (const auto& c : cases) {
    auto r = set->verify(c.token, check);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(JwkSet, RefusesSetsWithNothingUsable) {
  // In order: not JSON, no object, `keys` not an array, a symmetric key, an unsupported curve, and
  // an RSA modulus of 3 bytes where 256 are needed.
  for (const char* text : {"", "[]", R"({"keys":{}})", R"({"keys":[{"kty":"oct","k":"eA"}]})",
                           R"({"keys":[{"kty":"EC","crv":"P-384","x":"AA","y":"AA"}]})",
                           R"({"keys":[{"kty":"RSA","n":"AQAB","e":"AQAB"}]})"}) {
    EXPECT_FALSE(JwkSet::parse(text)) << text;
  }
  EXPECT_FALSE(JwkSet::load("/nonexistent/jwks.json"));
}

}  // namespace
}  // namespace vocaro::services
