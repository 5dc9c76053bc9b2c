#pragma once
// HS256 JSON Web Tokens: the coach checks sign-in access tokens with them, and the coach and the speech
// service share short-lived speech tokens signed the same way. Any thread.

#include <chrono>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro::services {

std::string base64url_encode(std::string_view bytes);
// Decodes unpadded (or padded) base64url; fails on any other character.
Expected<std::string> base64url_decode(std::string_view text);

// Signs `claims` as an HS256 token with `secret`.
std::string jwt_sign_hs256(const Json& claims, std::string_view secret);

// A token taken apart, nothing checked yet: its decoded header and claims objects, the text that was
// signed and the raw signature bytes.
struct JwtParts {
  Json header;
  Json claims;
  std::string signing_input;
  std::string signature;
};

// Splits and decodes a token. Fails on anything but three base64url parts whose first two are JSON
// objects; never throws, whatever the input.
Expected<JwtParts> jwt_parse(std::string_view token);

struct JwtCheck {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // When non-empty, the `role` claim must equal it (a project's public key is signed with the same secret
  // as its users' access tokens and must not pass as one).
  std::string required_role;
  // When non-empty, the `aud` claim must equal it (or contain it, when it is a list).
  std::string required_audience;
};

// Verifies signature, algorithm and expiry and answers the claims. Error texts name the failed check
// and never echo the token.
Expected<Json> jwt_verify_hs256(std::string_view token, std::string_view secret, const JwtCheck& check = {});

// The checks after the signature: expiry, not-before, role and audience. Answers the claims.
Expected<Json> check_claims(Json claims, const JwtCheck& check);

// Fresh random bytes from the system's generator, hex encoded.
std::string random_hex(std::size_t bytes);

}  // namespace vocaro::services
