/*
 * Issues and checks short-lived tokens for the speech service on top of the HS256 functions. Both
 * directions use the same audience constant and need the same secret.
 */
#include "common/speech_token.hpp"

#include "common/jwt.hpp"

namespace vocaro::services {
namespace {

constexpr const char* kAudience = "vocaro-stt";

}  // namespace

std::string make_speech_token(std::string_view secret, std::chrono::seconds ttl,
                              std::chrono::system_clock::time_point now) {
  auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // `exp` counts from `iat` in whole seconds, so a `ttl` of 60 is refused from iat + 60 on.
  Json claims{
      {"iss", "vocaro-coach"}, {"aud", kAudience}, {"iat", iat}, {"exp", iat + ttl.count()}, {"jti", random_hex(8)}};
  return jwt_sign_hs256(claims, secret);
}

Status check_speech_token(std::string_view token, std::string_view secret, std::chrono::system_clock::time_point now) {
  if (token.empty()) return fail("token: missing");
  // The empty role turns the role check off; these tokens carry no `role` claim.
  JwtCheck check{now, "", kAudience};
  auto claims = jwt_verify_hs256(token, secret, check);
  if (!claims) return fail(claims.error());
  return ok_status();
}

}  // namespace vocaro::services
