/*
 * Parses minisign public keys and checks signatures with libsodium. Both entry points unwrap their
 * input with file_text, pick out lines by position and decode them from base64 into fixed binary
 * layouts. verify checks the structure and key id first, then the signature over the data, then
 * the global signature, so the trusted comment is returned only after both signatures have held.
 */
#include "shell/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace vocaro::minisign {
namespace {

// Two algorithm letters, eight bytes of key id, then the 32-byte key; a signature has the same
// first ten bytes and then 64 of its own. The offsets 2 and 10 used below come from this layout.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSigBytes = 2 + 8 + 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // sodium_init answers 1 when the library was already initialised, so only a negative result is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  // libsodium's decoder takes no null buffer, which an empty vector may hand it.
  if (text.empty()) return std::vector<std::uint8_t>{};
  // Base64 decodes to fewer bytes than it has characters, so the text's length is always room
  // enough; the vector is cut to the real length afterwards.
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character and still reports success, so
  // `end` must be compared with the end of the text to refuse trailing rubbish.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The views point into `text`, so the caller must keep that string alive. Blank lines inside the
// text are kept, which preserves positions, but a final newline adds no entry: "a\r\nb\n" gives
// "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The file's text when given either the text itself or its base64.
std::string file_text(std::string_view text) {
  if (text.starts_with("untrusted comment:")) return std::string(text);
  if (auto decoded = base64(text)) {
    std::string inner(decoded->begin(), decoded->end());
    // Decoding alone proves nothing, since a bare key line is valid base64 too; without the header
    // inside, the original text is returned.
    if (inner.starts_with("untrusted comment:")) return inner;
  }
  return std::string(text);
}

}  // namespace

Expected<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium failed to initialise");
  std::string whole = file_text(text);
  std::string_view key_line = whole;
  if (whole.starts_with("untrusted comment:")) {
    auto ls = lines(whole);
    if (ls.size() < 2) return fail("public key file has no key line");
    key_line = ls[1];
  }
  auto bytes = base64(key_line);
  if (!bytes || bytes->size() != kKeyBytes) return fail("public key is not a minisign key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("public key algorithm is not Ed25519");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Expected<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature) {
  if (!sodium_ready()) return fail("libsodium failed to initialise");
  if (signature.empty()) return fail("the update is not signed");
  std::string whole = file_text(signature);
  auto ls = lines(whole);
  // By position: untrusted comment, signature, trusted comment, global signature. Neither
  // signature covers the first line.
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with(kTrustedPrefix)) {
    return fail("signature is not a minisign signature");
  }
  auto sig = base64(ls[1]);
  if (!sig || sig->size() != kSigBytes) return fail("signature is not a minisign signature");
  auto global = base64(ls[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("signature has no valid global signature");

  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail("signature algorithm is not supported");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail("signature was made with another key");

  const std::uint8_t* ed_sig = sig->data() + 10;
  int bad;
  // A pre-hashed signature is made over the 64-byte BLAKE2b digest of the data, a legacy one over
  // the data itself.
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(ed_sig, digest.data(), digest.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(ed_sig, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                      key.key.data());
  }
  if (bad) return fail("signature does not match the file");

  std::string_view trusted = ls[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this very signature. For the comment "v2" the message is 66 bytes.
  std::vector<std::uint8_t> signed_comment(ed_sig, ed_sig + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data())) {
    return fail("trusted comment does not match its signature");
  }
  return std::string(trusted);
}

}  // namespace vocaro::minisign
