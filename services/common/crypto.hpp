#pragma once
// The few cryptographic primitives the services use, from the platform (posix/: OpenSSL; win/: CNG).
// Any thread.

#include <memory>
#include <string>
#include <string_view>

namespace vocaro::services::crypto {

// HMAC-SHA256 of `data` under `key`, 32 bytes. Throws std::runtime_error when the platform fails.
std::string hmac_sha256(std::string_view key, std::string_view data);

// `count` bytes from the system's generator. Throws std::runtime_error when the platform fails.
std::string random_bytes(std::size_t count);

// Whether `a` and `b` hold the same bytes, in a time that depends on their size only.
bool equal_constant_time(std::string_view a, std::string_view b);

// A public key that checks SHA-256 signatures: ECDSA on P-256 or RSA PKCS #1 v1.5.
class VerifyKey {
 public:
  virtual ~VerifyKey() = default;
  // ECDSA signatures come as r and s, 32 bytes each (the JWS form).
  virtual bool verify_sha256(std::string_view data, std::string_view signature) const = 0;
};

// The P-256 key at point (x, y), 32 bytes each; null when the point is not a key.
std::shared_ptr<const VerifyKey> p256_key(std::string_view x, std::string_view y);
// The RSA key of modulus `n` and exponent `e` (big-endian bytes); null when unusable.
std::shared_ptr<const VerifyKey> rsa_key(std::string_view n, std::string_view e);

}  // namespace vocaro::services::crypto
