#pragma once
// Signing keys made in a test the way an auth project makes its own: the key pair, its public half as a
// JSON Web Key, and tokens signed with it. The platform folder makes them (posix/: OpenSSL; win/: CNG).

#include <memory>
#include <string>

#include "common/jwt.hpp"

namespace vocaro::services::testing {

struct SigningKey;
struct SigningKeyDeleter {
  void operator()(SigningKey* key) const;
};
using Pkey = std::unique_ptr<SigningKey, SigningKeyDeleter>;

// A fresh key pair: ECDSA on P-256 when `ec`, else RSA of 2048 bits.
Pkey make_key(bool ec);

// The public half as a JSON Web Key.
Json jwk_of(SigningKey* key, const std::string& kid);

// A token signed with `key`: ES256 signatures in the JWS form (r and s, 32 bytes each).
std::string sign(SigningKey* key, const Json& header, const Json& claims);

inline Json ec_jwk(const std::string& kid, const std::string& x, const std::string& y) {
  return {{"kty", "EC"},
          {"crv", "P-256"},
          {"kid", kid},
          {"alg", "ES256"},
          {"use", "sig"},
          {"x", base64url_encode(x)},
          {"y", base64url_encode(y)}};
}

inline Json rsa_jwk(const std::string& kid, const std::string& n, const std::string& e) {
  return {{"kty", "RSA"}, {"kid", kid}, {"alg", "RS256"}, {"n", base64url_encode(n)}, {"e", base64url_encode(e)}};
}

}  // namespace vocaro::services::testing
