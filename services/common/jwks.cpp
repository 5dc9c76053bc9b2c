/*
 * Turns a JSON key set into verifying keys and checks signed tokens against them. Loading reads
 * the file and hands its text to parsing, which keeps the signature keys it can build and skips
 * the rest. Verification picks candidates by algorithm and key id, tries the signature on each,
 * and looks at the claims only after one matches. The set is not changed once parsed.
 */
#include "common/jwks.hpp"

#include <fstream>
#include <sstream>

#include "common/crypto.hpp"

namespace vocaro::services {

struct JwkSet::Key {
  std::string kid;
  std::string alg;  // "ES256" or "RS256"
  std::shared_ptr<const crypto::VerifyKey> public_key;
};

namespace {

// A missing member and one that is not a string both come back empty, so callers need a single
// test for "not given".
std::string member(const Json& jwk, const char* name) {
  auto it = jwk.find(name);
  return it != jwk.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::shared_ptr<const crypto::VerifyKey> ec_key(const Json& jwk) {
  if (member(jwk, "crv") != "P-256") return nullptr;
  auto x = base64url_decode(member(jwk, "x"));
  auto y = base64url_decode(member(jwk, "y"));
  // `p256_key` takes coordinates of exactly 32 bytes, so a shorter or longer one drops the key
  // here.
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  return crypto::p256_key(*x, *y);
}

std::shared_ptr<const crypto::VerifyKey> rsa_key(const Json& jwk) {
  auto n = base64url_decode(member(jwk, "n"));
  auto e = base64url_decode(member(jwk, "e"));
  if (!n || !e || n->size() < 256 || e->empty()) return nullptr;  // under 2048 bits is too weak to trust
  return crypto::rsa_key(*n, *e);
}

}  // namespace

Expected<JwkSet> JwkSet::parse(std::string_view json) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the check below.
  Json doc = Json::parse(json, nullptr, false);
  auto list = doc.is_object() ? doc.find("keys") : doc.end();
  if (!doc.is_object() || list == doc.end() || !list->is_array()) return fail("key set: no `keys` array");
  JwkSet set;
  for (const auto& jwk : *list) {
    if (!jwk.is_object()) continue;
    const std::string use = member(jwk, "use");
    if (!use.empty() && use != "sig") continue;
    auto key = std::make_shared<Key>();
    key->kid = member(jwk, "kid");
    const std::string kty = member(jwk, "kty");
    if (kty == "EC") {
      key->alg = "ES256";
      key->public_key = ec_key(jwk);
    } else if (kty == "RSA") {
      key->alg = "RS256";
      key->public_key = rsa_key(jwk);
    }
    const std::string alg = member(jwk, "alg");
    // A `kty` other than EC or RSA left `public_key` null and drops out here. So does a key whose
    // stated `alg` differs from the one its type gives, such as an RSA key marked PS256.
    if (!key->public_key || (!alg.empty() && alg != key->alg)) continue;
    set.keys_.push_back(std::move(key));
  }
  if (set.keys_.empty()) return fail("key set: no usable ES256 or RS256 key");
  return set;
}

Expected<JwkSet> JwkSet::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("key set: cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  auto set = parse(text.str());
  if (!set) return fail(set.error() + " in " + path);
  return set;
}

Expected<Json> JwkSet::verify(std::string_view token, const JwtCheck& check) const {
  auto parts = jwt_parse(token);
  if (!parts) return fail(parts.error());
  auto alg = parts->header.find("alg");
  if (alg == parts->header.end() || !alg->is_string() || (*alg != "ES256" && *alg != "RS256")) {
    return fail("token: algorithm not ES256 or RS256");
  }
  std::string kid;
  if (auto k = parts->header.find("kid"); k != parts->header.end() && k->is_string()) kid = k->get<std::string>();
  bool known = false;
  for (const auto& key : keys_) {
    // A token that names a `kid` is never tried against a key with another or no `kid`. Several
    // keys may match, so a bad signature moves on to the next one.
    if (key->alg != *alg || (!kid.empty() && key->kid != kid)) continue;
    known = true;
    if (key->public_key->verify_sha256(parts->signing_input, parts->signature)) {
      return check_claims(std::move(parts->claims), check);
    }
  }
  return fail(known ? "token: bad signature" : "token: no key for it");
}

}  // namespace vocaro::services
