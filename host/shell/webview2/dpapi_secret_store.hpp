#pragma once
// The app's one secret on Windows: encrypted for the signed-in Windows user with the Data Protection
// API (CryptProtectData) and kept in one file in the app's data folder. Only that user, on that
// machine, can decrypt it. The Credential Manager would hold at most 2,560 bytes, less than a session.

#include <filesystem>

#include "shell/secret_store.hpp"

namespace vocaro::webview2 {

class DpapiSecretStore final : public SecretStore {
 public:
  explicit DpapiSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Both answer at once: the data is small and the API local.
  void read(ReadDone done) override;
  void write(std::optional<std::string> value, WriteDone done) override;

 private:
  std::filesystem::path file_;
};

}  // namespace vocaro::webview2
