/*
 * Keeps one secret in a file, encrypted with Windows DPAPI for the current user. Writing encrypts
 * the value and swaps the new file in; reading reverses that with the same entropy, so changing
 * the identifier makes stored secrets unreadable. Both report through done, once, before they
 * return.
 */
#include "shell/webview2/dpapi_secret_store.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <fstream>
#include <iterator>

#include "core/durable_file.hpp"
#include "core/identity.hpp"
#include "core/win/win_text.hpp"

namespace vocaro::webview2 {
namespace {

// Ties the ciphertext to this app: another program of the same user must know it to decrypt.
DATA_BLOB entropy() {
  // Static because the blob only points at these characters, which must outlive this call.
  static const std::string text(identity::kIdentifier);
  return {static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
}

// Borrows the bytes, so they must outlive the blob. The const_cast is there because DATA_BLOB has
// no const pointer; DPAPI only reads its input.
DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Use once per output: the buffer is wiped, then freed, and pbData dangles afterwards.
std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

}  // namespace

void DpapiSecretStore::read(ReadDone done) {
  std::error_code ec;
  // Nothing stored is a success with no value, not an error.
  if (!std::filesystem::exists(file_, ec)) return done(std::optional<std::string>());
  std::ifstream in(file_, std::ios::binary);
  std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return done(fail("read " + win::narrow(file_.wstring()) + " failed"));
  DATA_BLOB input = blob_of(sealed);
  DATA_BLOB extra = entropy();
  DATA_BLOB output{};
  // With UI forbidden, a call that would need a prompt fails instead.
  if (!CryptUnprotectData(&input, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    return done(fail("decrypt the stored secret: " + win::last_error_text()));
  }
  done(std::optional<std::string>(take(output)));
}

void DpapiSecretStore::write(std::optional<std::string> value, WriteDone done) {
  // No value means delete; deleting what isn't there succeeds.
  if (!value) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return done(ok_status());
    return done(durable::remove_file(file_));
  }
  DATA_BLOB input = blob_of(*value);
  DATA_BLOB extra = entropy();
  DATA_BLOB output{};
  const std::wstring label = L"Vocaro sign-in";
  if (!CryptProtectData(&input, label.c_str(), &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    return done(fail("encrypt the secret: " + win::last_error_text()));
  }
  const std::string sealed = take(output);
  // Written aside and moved into place: a failed write never leaves half a secret.
  std::filesystem::path aside = file_;
  aside += L".tmp";
  if (auto written = durable::write_file(aside, sealed); !written) return done(written);
  done(durable::replace(aside, file_));
}

}  // namespace vocaro::webview2
