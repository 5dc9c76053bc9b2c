// Minisign key and signature parsing on any text: the update setting's key and a downloaded .minisig
// are outside input. Nothing may crash, and a signature that verifies must be one of the key's own
// over the one message this target signs (the fuzzer cannot forge Ed25519; if it seems to, the checks
// are broken).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/update/minisign.hpp"

namespace {

// Made with Debian's minisign for this target; the seeds hold signatures by its secret key.
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key FE090E4C019763F5\n"
    "RWT1Y5cBTA4J/lo5Z9EcUqHWStdK6wpNQNpMqWbF5CNuFO+jZUvYdUuI\n";
constexpr std::string_view kMessage = "vocaro 0.2.0 update";
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUT1Y5cBTA4J/pG8jiQFMqZsTkGva5uj4wDreKNopPoJByIXWWStAqiXAOgqSFheSEbfPSVRW5tfe+qJ16yfmyHRn+RG/0ragQg=\n"
    "trusted comment: vocaro 0.2.0\n"
    "Sh/G+xfibbIpo22UCrCp7uPxhC3eaUX1SwMJaNSUDrAhAbi0C6rfowJoOUd5iDrMirdrbo2gS1S6HuztNsoJCw==\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vocaro::minisign;
  static const PublicKey key = *parse_public_key(kPublicKey);
  if (!verify(key, kMessage, kSignature)) std::abort();  // the target's own fixture must hold

  std::string_view text(reinterpret_cast<const char*>(data), size);
  // As a signature over the message, and over something else: it must bind the message.
  (void)verify(key, kMessage, text);
  if (verify(key, "another message", text)) std::abort();

  // As a public key: a key parsed from anything else must not accept this key's signature.
  if (auto other = parse_public_key(text)) {
    bool same = other->key == key.key && other->key_id == key.key_id;
    if (!same && verify(*other, kMessage, kSignature)) std::abort();
  }
  return 0;
}
