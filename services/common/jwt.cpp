/*
 * Encodes and decodes base64url, and signs, splits and verifies tokens on top of it. Verification
 * splits the token, insists on the algorithm, compares the signature and only then checks the
 * claims. Splitting and claim checking are separate steps so that verifiers with other key types
 * can put their own signature check between them. Nothing here keeps state between calls.
 */
#include "common/jwt.hpp"

#include <algorithm>

#include "common/crypto.hpp"

namespace vocaro::services {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // The exact unpadded length, rounded up: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Written as `i + 2 < size` because `size - 2` would wrap round to a huge number for inputs
  // under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte becomes two characters and two become three, with zero bits filling the last
  // and no `=` added. The byte 0x66 gives 25 and 32, so "Zg".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Expected<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Leftovers of two or three characters carry one or two bytes, but a single one holds just 6
  // bits, less than a byte.
  if (text.size() % 4 == 1) return fail("base64url: bad length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = decode_char(c);
    if (v < 0) return fail("base64url: bad character");
    // Bits already written out stay in `acc` and eventually shift off its top, which is harmless
    // for an unsigned value: at most 12 pending bits matter. For "Zg", 25 * 64 + 32 = 1632 with 12
    // bits pending; shifting right by 4 gives 102, the byte 0x66.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string jwt_sign_hs256(const Json& claims, std::string_view secret) {
  std::string signing_input =
      base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(crypto::hmac_sha256(secret, signing_input));
}

Expected<JwtParts> jwt_parse(std::string_view token) {
  auto first = token.find('.');
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots are required; a third one fails here instead of ending up in the signature
  // part.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return fail("token: not three parts");
  }
  auto header_text = base64url_decode(token.substr(0, first));
  auto claims_text = base64url_decode(token.substr(first + 1, second - first - 1));
  auto signature = base64url_decode(token.substr(second + 1));
  if (!header_text || !claims_text || !signature) return fail("token: bad encoding");
  JwtParts parts;
  parts.header = Json::parse(*header_text, nullptr, false);
  if (!parts.header.is_object()) return fail("token: header not an object");
  parts.claims = Json::parse(*claims_text, nullptr, false);
  if (!parts.claims.is_object()) return fail("token: claims not an object");
  // The signature covers the encoded text as it arrived, up to the second dot. Serializing the
  // parsed JSON again could change spacing or member order and break the match.
  parts.signing_input = std::string(token.substr(0, second));
  parts.signature = std::move(*signature);
  return parts;
}

Expected<Json> jwt_verify_hs256(std::string_view token, std::string_view secret, const JwtCheck& check) {
  auto parts = jwt_parse(token);
  if (!parts) return fail(parts.error());
  // Only HS256 is accepted, whatever the token claims, so "none" or an asymmetric algorithm cannot be
  // used to skip the secret. A header whose `alg` is not even a string is refused the same way.
  auto alg = parts->header.find("alg");
  if (alg == parts->header.end() || !alg->is_string() || *alg != "HS256") return fail("token: algorithm not HS256");
  std::string expected = crypto::hmac_sha256(secret, parts->signing_input);
  const std::string& signature = parts->signature;
  // The time taken must not reveal how many leading bytes of a guessed signature were right, so a
  // plain `==` will not do here.
  if (!crypto::equal_constant_time(signature, expected)) {
    return fail("token: bad signature");
  }
  return check_claims(std::move(parts->claims), check);
}

Expected<Json> check_claims(Json claims, const JwtCheck& check) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(check.now.time_since_epoch()).count();
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return fail("token: no expiry");
  // Compared as doubles, so fractional times work too. A token whose `exp` equals the current
  // second is already expired, while one whose `nbf` equals it is valid.
  if (exp->get<double>() <= static_cast<double>(now)) return fail("token: expired");
  if (auto nbf = claims.find("nbf");
      nbf != claims.end() && nbf->is_number() && nbf->get<double>() > static_cast<double>(now)) {
    return fail("token: not yet valid");
  }
  auto role = claims.find("role");
  if (!check.required_role.empty() && (role == claims.end() || !role->is_string() || *role != check.required_role)) {
    return fail("token: wrong role");
  }
  if (!check.required_audience.empty()) {
    auto aud = claims.find("aud");
    // `aud` may be one string or a list, and one matching entry is enough. List entries that are
    // not strings simply compare unequal.
    bool match = aud != claims.end() &&
                 ((aud->is_string() && *aud == check.required_audience) ||
                  (aud->is_array() && std::find(aud->begin(), aud->end(), check.required_audience) != aud->end()));
    if (!match) return fail("token: wrong audience");
  }
  return claims;
}

std::string random_hex(std::size_t bytes) {
  const std::string raw = crypto::random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  // Iterating as unsigned char keeps bytes from 0x80 up from turning into negative indexes; 0xA7
  // becomes "a7".
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace vocaro::services
