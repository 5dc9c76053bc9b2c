/*
 * Turns a JSON Web Key Set into OpenSSL public keys and checks signed tokens against them. Parsing
 * sends each entry through the EC or RSA builder, both of which end in the same parameter-to-key
 * step, and keeps the entries that yield a key. Verification splits the token with jwt_parse,
 * picks candidate keys by algorithm and `kid`, tests the signature and hands the claims to
 * check_claims. The key list is filled during parsing and merely read afterwards.
 */
#include "common/jwks.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <fstream>
#include <sstream>

namespace vocaro::services {

// Copies of a JwkSet share these objects through shared_ptr, so the EVP_PKEY is freed when the
// last copy goes. `alg` comes from the key type, not from the JSON, and verify relies on that.
struct JwkSet::Key {
  std::string kid;
  std::string alg;  // "ES256" or "RS256"
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, &EVP_PKEY_free};
};

namespace {

using Bignum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

Bignum to_bn(const std::string& bytes) {
  return Bignum(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr),
      &BN_free);
}

// Builds a public key of `type` ("EC" or "RSA") from its parameters.
EVP_PKEY* from_params(const char* type, OSSL_PARAM_BLD* bld) {
  // The caller owns the returned key and still has to free `bld`. A null `params` or `ctx` skips
  // the build and gives null; both frees accept null.
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return pkey;
}

// A missing member and one that is not a string both read as "", so callers need no type checks of
// their own.
std::string member(const Json& jwk, const char* name) {
  auto it = jwk.find(name);
  return it != jwk.end() && it->is_string() ? it->get<std::string>() : std::string();
}

EVP_PKEY* ec_key(const Json& jwk) {
  if (member(jwk, "crv") != "P-256") return nullptr;
  auto x = base64url_decode(member(jwk, "x"));
  auto y = base64url_decode(member(jwk, "y"));
  // Both coordinates must have their full 32 bytes, leading zeros included, because they are
  // joined below at fixed positions.
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  // Uncompressed point form: the marker byte 0x04, then x, then y, 1 + 32 + 32 = 65 bytes.
  std::string point = "\x04" + *x + *y;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* pkey = nullptr;
  // The builder may keep pointers to pushed data until it is turned into parameters, so `point`
  // has to outlive the from_params call.
  if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1) {
    pkey = from_params("EC", bld);
  }
  OSSL_PARAM_BLD_free(bld);
  return pkey;
}

EVP_PKEY* rsa_key(const Json& jwk) {
  auto n = base64url_decode(member(jwk, "n"));
  auto e = base64url_decode(member(jwk, "e"));
  if (!n || !e || n->size() < 256 || e->empty()) return nullptr;  // under 2048 bits is too weak to trust
  // Declared outside the `if` because the builder refers to both numbers until from_params has
  // run.
  Bignum bn_n = to_bn(*n), bn_e = to_bn(*e);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* pkey = nullptr;
  if (bld && bn_n && bn_e && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.get()) == 1) {
    pkey = from_params("RSA", bld);
  }
  OSSL_PARAM_BLD_free(bld);
  return pkey;
}

// A JWS ES256 signature is r and s as two 32-byte numbers; OpenSSL verifies the DER form.
std::string es256_der(const std::string& raw) {
  // An empty result stands for failure; verify skips the signature check for it and reports a bad
  // signature.
  if (raw.size() != 64) return {};
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  std::string der;
  // ECDSA_SIG_set0 takes ownership of r and s on success alone, so after a failure the BN_free
  // calls below still release them.
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // owned by sig now
    // With a null `out`, i2d_ECDSA_SIG allocates the buffer itself, hence the OPENSSL_free.
    unsigned char* out = nullptr;
    int len = i2d_ECDSA_SIG(sig, &out);
    if (len > 0) der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

// SHA-256 serves both algorithms, and the key type decides between ECDSA and RSA. Comparing with 1
// matters: OpenSSL may return a negative value for an error, which would otherwise count as true.
bool signature_ok(EVP_PKEY* pkey, const std::string& data, const std::string& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

Expected<JwkSet> JwkSet::parse(std::string_view json) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // fails the check below.
  Json doc = Json::parse(json, nullptr, false);
  auto list = doc.is_object() ? doc.find("keys") : doc.end();
  if (!doc.is_object() || list == doc.end() || !list->is_array()) return fail("key set: no `keys` array");
  JwkSet set;
  for (const auto& jwk : *list) {
    if (!jwk.is_object()) continue;
    const std::string use = member(jwk, "use");
    // An absent `use` is accepted; a key marked for anything but signatures, such as "enc", is
    // skipped.
    if (!use.empty() && use != "sig") continue;
    auto key = std::make_shared<Key>();
    key->kid = member(jwk, "kid");
    const std::string kty = member(jwk, "kty");
    if (kty == "EC") {
      key->alg = "ES256";
      key->pkey.reset(ec_key(jwk));
    } else if (kty == "RSA") {
      key->alg = "RS256";
      key->pkey.reset(rsa_key(jwk));
    }
    const std::string alg = member(jwk, "alg");
    // An unknown `kty` leaves `pkey` null and ends here too. A stated `alg` must match the derived
    // one, so an RSA key marked "RS512" is dropped.
    if (!key->pkey || (!alg.empty() && alg != key->alg)) continue;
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
  const std::string signature = *alg == "ES256" ? es256_der(parts->signature) : parts->signature;
  // Tells the two failures apart: a candidate key existed but did not match, or no key had this
  // algorithm and `kid`.
  bool known = false;
  for (const auto& key : keys_) {
    if (key->alg != *alg || (!kid.empty() && key->kid != kid)) continue;
    known = true;
    // A mismatch moves on to the next key, since several may qualify when the token names no `kid`
    // or the set repeats one.
    if (!signature.empty() && signature_ok(key->pkey.get(), parts->signing_input, signature)) {
      return check_claims(std::move(parts->claims), check);
    }
  }
  return fail(known ? "token: bad signature" : "token: no key for it");
}

}  // namespace vocaro::services
