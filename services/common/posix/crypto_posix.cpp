/*
 * Wraps OpenSSL for SHA-256 HMACs, random bytes, constant-time comparison and the checking of
 * ES256 and RSA signatures. p256_key and rsa_key collect raw key numbers in a parameter builder,
 * from_params turns that into an EVP_PKEY, and OpensslKey owns the result and verifies with it.
 * Building a key or checking a signature reports failure as null or false, while hmac_sha256 and
 * random_bytes throw.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "common/crypto.hpp"

namespace vocaro::services::crypto {
namespace {

using Bignum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Reads the bytes as one unsigned big-endian number: 01 00 01 gives 65537.
Bignum to_bn(std::string_view bytes) {
  return Bignum(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr),
      &BN_free);
}

// Builds a public key of `type` ("EC" or "RSA") from its parameters.
EVP_PKEY* from_params(const char* type, OSSL_PARAM_BLD* bld) {
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  // pkey stays null unless each step succeeds, so the cleanup below runs on one path and the
  // caller has only null to test.
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return pkey;
}

// A JWS ES256 signature is r and s as two 32-byte numbers; OpenSSL verifies the DER form.
std::string es256_der(std::string_view raw) {
  // An empty result stands for failure, which verify_sha256 turns into false before OpenSSL is
  // asked.
  if (raw.size() != 64) return {};
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  std::string der;
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // owned by sig now
    unsigned char* out = nullptr;
    // A null out makes OpenSSL allocate the buffer, hence the OPENSSL_free after the copy.
    int len = i2d_ECDSA_SIG(sig, &out);
    if (len > 0) der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
  }
  // After a successful hand-over both are null and these calls do nothing; otherwise they free
  // what sig never took.
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

class OpensslKey final : public VerifyKey {
 public:
  OpensslKey(EVP_PKEY* pkey, bool ec) : pkey_(pkey, &EVP_PKEY_free), ec_(ec) {}

  bool verify_sha256(std::string_view data, std::string_view signature) const override {
    const std::string der = ec_ ? es256_der(signature) : std::string(signature);
    if (der.empty()) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only 1 means a valid signature. A mismatch gives 0 and other errors may be negative, so a
    // plain truth test would accept some failures.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey_.get()) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey_;
  bool ec_;
};

}  // namespace

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out.data(), &len)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::string random_bytes(std::size_t count) {
  std::string raw(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  return raw;
}

// Lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both sides. Two empty
// views count as equal.
bool equal_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::shared_ptr<const VerifyKey> p256_key(std::string_view x, std::string_view y) {
  if (x.size() != 32 || y.size() != 32) return nullptr;
  // An uncompressed point is the byte 04, then x, then y: 1 + 32 + 32 = 65 bytes. The builder
  // refers to this string without copying it, so it must live until from_params has run.
  std::string point = "\x04" + std::string(x) + std::string(y);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* pkey = nullptr;
  if (bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1) {
    pkey = from_params("EC", bld);
  }
  OSSL_PARAM_BLD_free(bld);
  if (!pkey) return nullptr;
  return std::make_shared<OpensslKey>(pkey, true);
}

std::shared_ptr<const VerifyKey> rsa_key(std::string_view n, std::string_view e) {
  // The builder only refers to these numbers, so they too must outlive the from_params call.
  Bignum bn_n = to_bn(n), bn_e = to_bn(e);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* pkey = nullptr;
  if (bld && bn_n && bn_e && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.get()) == 1) {
    pkey = from_params("RSA", bld);
  }
  OSSL_PARAM_BLD_free(bld);
  if (!pkey) return nullptr;
  return std::make_shared<OpensslKey>(pkey, false);
}

}  // namespace vocaro::services::crypto
