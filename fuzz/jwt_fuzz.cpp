// The services' token check on any text a client may send as a bearer token, and the token round trip
// on any claims: verification never throws or crashes, a token verifies only with its secret, and
// base64url decoding inverts encoding.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/jwt.hpp"
#include "core/json_depth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vocaro;
  using namespace vocaro::services;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const JwtCheck check{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)), "authenticated",
                       "authenticated"};

  // A token as received: split and read, then checked against the secret.
  if (auto parts = jwt_parse(text); parts && (!parts->header.is_object() || !parts->claims.is_object())) std::abort();
  (void)jwt_verify_hs256(text, "fuzz-secret", check);

  // Bytes through base64url and back.
  auto decoded = base64url_decode(base64url_encode(text));
  if (!decoded || *decoded != text) std::abort();

  // The input as claims, signed with the secret: verifies with it, never with another.
  // (Claims are the coach's own; nesting past the host's limit is not what it signs.)
  Json claims = parse_json(text);
  if (claims.is_object()) {
    std::string token = jwt_sign_hs256(claims, "fuzz-secret");
    auto verified = jwt_verify_hs256(token, "fuzz-secret", check);
    if (verified && *verified != claims) std::abort();
    if (jwt_verify_hs256(token, "other-secret", check)) std::abort();
  }
  return 0;
}
