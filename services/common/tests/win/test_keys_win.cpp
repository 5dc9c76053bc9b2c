/*
 * Makes key pairs through CNG, publishes their public halves as JSON Web Keys and signs tokens
 * with them. SigningKey remembers whether it is EC, and jwk_of and sign choose the blob layout and
 * the padding by that flag. Algorithm providers sit in function statics, opened on first use and
 * kept until the process ends.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/tests/test_keys.hpp"

struct vocaro::services::testing::SigningKey {
  BCRYPT_KEY_HANDLE key;
  bool ec;
};

namespace vocaro::services::testing {
namespace {

BCRYPT_ALG_HANDLE provider(LPCWSTR name) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, name, nullptr, 0)));
  return alg;
}

std::string exported(BCRYPT_KEY_HANDLE key, LPCWSTR type) {
  ULONG size = 0;
  // The first call has no buffer and only reports the size; the second fills a buffer of that
  // size.
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, type, nullptr, 0, &size, 0)));
  std::string blob(size, '\0');
  EXPECT_TRUE(
      BCRYPT_SUCCESS(BCryptExportKey(key, nullptr, type, reinterpret_cast<UCHAR*>(blob.data()), size, &size, 0)));
  return blob;
}

std::string sha256(std::string_view data) {
  static BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA256_ALGORITHM);
  std::string out(32, '\0');
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no buffer given for the hash object, CNG allocates it, and BCryptDestroyHash releases it.
  BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  BCryptHashData(hash, reinterpret_cast<UCHAR*>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), 0);
  BCryptFinishHash(hash, reinterpret_cast<UCHAR*>(out.data()), 32, 0);
  BCryptDestroyHash(hash);
  return out;
}

}  // namespace

void SigningKeyDeleter::operator()(SigningKey* key) const {
  BCryptDestroyKey(key->key);
  delete key;
}

Pkey make_key(bool ec) {
  static BCRYPT_ALG_HANDLE ecdsa = provider(BCRYPT_ECDSA_P256_ALGORITHM);
  static BCRYPT_ALG_HANDLE rsa = provider(BCRYPT_RSA_ALGORITHM);
  BCRYPT_KEY_HANDLE key = nullptr;
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptGenerateKeyPair(ec ? ecdsa : rsa, &key, ec ? 256 : 2048, 0)));
  // A generated pair cannot be used until it is finalised.
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key, 0)));
  return Pkey(new SigningKey{key, ec});
}

Json jwk_of(SigningKey* key, const std::string& kid) {
  if (key->ec) {
    const std::string blob = exported(key->key, BCRYPT_ECCPUBLIC_BLOB);
    const std::size_t at = sizeof(BCRYPT_ECCKEY_BLOB);
    // An ECC public blob is the header, then x, then y, each 32 bytes for P-256.
    return ec_jwk(kid, blob.substr(at, 32), blob.substr(at + 32, 32));
  }
  const std::string blob = exported(key->key, BCRYPT_RSAPUBLIC_BLOB);
  BCRYPT_RSAKEY_BLOB header{};
  // Copied out, since the bytes of a string need not be aligned for the header's type.
  std::memcpy(&header, blob.data(), sizeof header);
  const std::size_t at = sizeof header;
  // The exponent comes before the modulus in the blob. With a 3-byte exponent and a 2048-bit key,
  // e is the 3 bytes after the header and n the 256 after those.
  return rsa_jwk(kid, blob.substr(at + header.cbPublicExp, header.cbModulus), blob.substr(at, header.cbPublicExp));
}

std::string sign(SigningKey* key, const Json& header, const Json& claims) {
  std::string input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  std::string hash = sha256(input);
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  // Only RSA takes PKCS #1 padding; ECDSA needs a null pointer and no flag.
  void* info = key->ec ? nullptr : &padding;
  const ULONG flags = key->ec ? 0 : BCRYPT_PAD_PKCS1;
  // Wine 8 reports half an ECDSA signature's size when asked first, then the whole size it needs.
  std::string sig;
  NTSTATUS status = 0;
  // The first round has no buffer and asks for the size. Usually that is 64 for ECDSA and the
  // second round signs. If 32 is reported, the second round fails as too small and sets 64, and
  // the third signs.
  for (ULONG size = 0, attempt = 0; attempt < 3; ++attempt) {
    sig.assign(size, '\0');
    status = BCryptSignHash(key->key, info, reinterpret_cast<UCHAR*>(hash.data()), 32,
                            size ? reinterpret_cast<UCHAR*>(sig.data()) : nullptr, size, &size, flags);
    // The size query succeeds as well, so success ends the loop only once there was a buffer to
    // fill.
    if (BCRYPT_SUCCESS(status) && !sig.empty()) break;
    if (!BCRYPT_SUCCESS(status) && status != static_cast<NTSTATUS>(0xC0000023L)) break;  // not "buffer too small"
  }
  EXPECT_TRUE(BCRYPT_SUCCESS(status)) << std::hex << static_cast<unsigned long>(status);
  // ECDSA's is r and s already, as JWS wants.
  return input + "." + base64url_encode(sig);
}

}  // namespace vocaro::services::testing
