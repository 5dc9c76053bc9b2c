/*
 * Implements the services' hashing, random bytes, constant-time comparison and signature checks on
 * CNG. p256_key and rsa_key lay out raw key numbers as a CNG public key blob, import turns the
 * blob into a CngKey, and verify_sha256 hashes the data and checks the signature against that key.
 * Failures inside the helpers travel as a null handle or an empty string. The public functions
 * turn them into a null key, a false result or an exception.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "common/crypto.hpp"

namespace vocaro::services::crypto {
namespace {

const UCHAR* bytes_of(std::string_view s) { return reinterpret_cast<const UCHAR*>(s.data()); }

// An algorithm provider opened once for the process; CNG's providers may be shared by every thread.
BCRYPT_ALG_HANDLE provider(LPCWSTR algorithm, ULONG flags) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags))) return nullptr;
  return handle;
}

BCRYPT_ALG_HANDLE sha256() {
  // Initialised once even when several threads arrive together. A failed open is kept too: the
  // handle then stays null, and digest answers with an empty string.
  static BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA256_ALGORITHM, 0);
  return handle;
}

// SHA-256 of `data` with `alg` (HMAC-SHA256 under `key` when `alg` is the HMAC provider); empty when CNG fails.
std::string digest(BCRYPT_ALG_HANDLE alg, std::string_view key, std::string_view data) {
  if (!alg) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string out(32, '\0');
  // The steps stop at the first failure. The hash may exist by then, so it is destroyed apart from
  // the result.
  bool ok =
      BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, const_cast<UCHAR*>(bytes_of(key)),
                                      static_cast<ULONG>(key.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<UCHAR*>(bytes_of(data)), static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<UCHAR*>(out.data()), 32, 0));
  if (hash) BCryptDestroyHash(hash);
  // A real digest is 32 bytes long, so an empty string can only mean failure.
  return ok ? out : std::string();
}

class CngKey final : public VerifyKey {
 public:
  // Takes over the handle, which the destructor destroys.
  CngKey(BCRYPT_KEY_HANDLE key, bool ec) : key_(key), ec_(ec) {}
  ~CngKey() override { BCryptDestroyKey(key_); }
  // A copy would destroy the same handle a second time.
  CngKey(const CngKey&) = delete;
  CngKey& operator=(const CngKey&) = delete;

  bool verify_sha256(std::string_view data, std::string_view signature) const override {
    if (ec_ && signature.size() != 64) return false;  // CNG takes ECDSA signatures as r and s, as JWS does
    std::string hash = digest(sha256(), {}, data);
    // An empty hash means that hashing failed, and the answer must then be no.
    if (hash.empty() || signature.empty()) return false;
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    return BCRYPT_SUCCESS(BCryptVerifySignature(
        key_, ec_ ? nullptr : &padding, reinterpret_cast<UCHAR*>(hash.data()), static_cast<ULONG>(hash.size()),
        const_cast<UCHAR*>(bytes_of(signature)), static_cast<ULONG>(signature.size()), ec_ ? 0 : BCRYPT_PAD_PKCS1));
  }

 private:
  BCRYPT_KEY_HANDLE key_;
  bool ec_;
};

std::shared_ptr<const VerifyKey> import(LPCWSTR blob_type, const std::string& blob, bool ec) {
  static BCRYPT_ALG_HANDLE ecdsa = provider(BCRYPT_ECDSA_P256_ALGORITHM, 0);
  static BCRYPT_ALG_HANDLE rsa = provider(BCRYPT_RSA_ALGORITHM, 0);
  BCRYPT_ALG_HANDLE alg = ec ? ecdsa : rsa;
  BCRYPT_KEY_HANDLE key = nullptr;
  // A key that CNG does not accept gives a null pointer, which callers have to check before
  // verifying with it.
  if (!alg || !BCRYPT_SUCCESS(BCryptImportKeyPair(alg, nullptr, blob_type, &key, const_cast<UCHAR*>(bytes_of(blob)),
                                                  static_cast<ULONG>(blob.size()), 0))) {
    return nullptr;
  }
  return std::make_shared<CngKey>(key, ec);
}

template <typename Header>
std::string blob_of(const Header& header) {
  // The header's bytes are used as they lie in memory. This suits the two CNG headers passed in,
  // which consist of ULONG fields with no gaps.
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

}  // namespace

std::string hmac_sha256(std::string_view key, std::string_view data) {
  // The HMAC flag makes this provider accept a key when a hash is created, so digest serves both
  // purposes.
  static BCRYPT_ALG_HANDLE hmac = provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  std::string out = digest(hmac, key, data);
  // Throws, so that an empty string cannot pass for a computed code.
  if (out.empty()) throw std::runtime_error("HMAC-SHA256 failed");
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string raw(count, '\0');
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<UCHAR*>(raw.data()), static_cast<ULONG>(count),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::runtime_error("BCryptGenRandom failed");
  }
  return raw;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // A difference in length returns at once, so only the contents are compared in constant time,
  // not the lengths.
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  // Gathers the differing bits of every byte and does not stop at the first difference, so the
  // time taken does not tell where the texts part. The volatile keeps the compiler from cutting
  // the loop short.
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::shared_ptr<const VerifyKey> p256_key(std::string_view x, std::string_view y) {
  // Coordinates must come at full width with their leading zeros, because the blob marks no border
  // between x and y.
  if (x.size() != 32 || y.size() != 32) return nullptr;
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  return import(BCRYPT_ECCPUBLIC_BLOB, blob_of(header) + std::string(x) + std::string(y), true);
}

std::shared_ptr<const VerifyKey> rsa_key(std::string_view n, std::string_view e) {
  while (!n.empty() && n.front() == '\0') n.remove_prefix(1);
  while (!e.empty() && e.front() == '\0') e.remove_prefix(1);
  // Leading zeros are already stripped, so an empty number here was zero or missing. The bit count
  // below needs this check: it reads the first byte of n.
  if (n.empty() || e.empty() || e.size() > 8) return nullptr;
  ULONG bits = static_cast<ULONG>(n.size() * 8);
  // Takes off the unused high bits of the first byte. For 256 bytes starting with 0x1F, three
  // shifts bring the top bit up, and 2048 becomes 2045. The first byte is not zero, so the loop
  // ends.
  for (auto top = static_cast<unsigned char>(n.front()); (top & 0x80) == 0;
       top = static_cast<unsigned char>(top << 1)) {
    --bits;
  }
  BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPUBLIC_MAGIC,       bits, static_cast<ULONG>(e.size()),
                            static_cast<ULONG>(n.size()), 0,    0};
  // The blob wants the exponent before the modulus, the reverse of the parameter order.
  return import(BCRYPT_RSAPUBLIC_BLOB, blob_of(header) + std::string(e) + std::string(n), false);
}

}  // namespace vocaro::services::crypto
