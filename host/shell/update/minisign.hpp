#pragma once
// Verification of minisign signatures (Ed25519; pre-hashed "ED" with BLAKE2b-512 and legacy "Ed").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vocaro::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the base64 text of a whole public-key file (as the update setting holds it), the file's text,
// or its bare key line.
Expected<PublicKey> parse_public_key(std::string_view text);

// Checks `signature` (a .minisig file's text, or the base64 of it) over `data`: algorithm, key id, the
// signature itself and the global signature over the trusted comment. Answers the trusted comment.
Expected<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature);

}  // namespace vocaro::minisign
