/*
 * Makes key pairs through OpenSSL, publishes their public halves as JSON Web Keys and signs tokens
 * with them. A key from make_key carries its kind inside the EVP_PKEY, so jwk_of and sign ask
 * OpenSSL whether it is EC and take the RSA path otherwise. The deleter frees the OpenSSL key
 * first and then the struct around it.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include "common/tests/test_keys.hpp"

struct vocaro::services::testing::SigningKey {
  EVP_PKEY* pkey;
};

namespace vocaro::services::testing {
namespace {

std::string bn_bytes(EVP_PKEY* key, const char* name) {
  // With bn null, OpenSSL allocates the number itself, so it has to be freed here.
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

}  // namespace

void SigningKeyDeleter::operator()(SigningKey* key) const {
  EVP_PKEY_free(key->pkey);
  delete key;
}

Pkey make_key(bool ec) {
  return Pkey(new SigningKey{ec ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048})});
}

Json jwk_of(SigningKey* signing, const std::string& kid) {
  EVP_PKEY* key = signing->pkey;
  if (EVP_PKEY_is_a(key, "EC")) {
    unsigned char point[65];
    std::size_t len = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len), 1);
    std::string p(reinterpret_cast<char*>(point), len);
    // The uncompressed point is 65 bytes: one format byte, x in bytes 1 to 32, then y in bytes 33
    // to 64.
    return ec_jwk(kid, p.substr(1, 32), p.substr(33, 32));
  }
  return rsa_jwk(kid, bn_bytes(key, OSSL_PKEY_PARAM_RSA_N), bn_bytes(key, OSSL_PKEY_PARAM_RSA_E));
}

std::string sign(SigningKey* signing, const Json& header, const Json& claims) {
  EVP_PKEY* key = signing->pkey;
  std::string input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  // Without a buffer this call only reports the largest size a signature may take. The second call
  // sets the real length, which for ECDSA's DER form can be shorter, hence the resize.
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  if (EVP_PKEY_is_a(key, "EC")) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* der = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    std::string raw(64, '\0');
    // JWS wants r and s at a fixed 32 bytes each, while DER drops leading zeros. A 31-byte r is
    // therefore written with one zero byte in front, and s still starts at byte 32.
    BN_bn2binpad(ECDSA_SIG_get0_r(der), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(der), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(der);
    sig = raw;
  }
  return input + "." + base64url_encode(sig);
}

}  // namespace vocaro::services::testing
