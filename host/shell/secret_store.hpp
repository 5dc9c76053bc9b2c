#pragma once
// One secret kept for the app by the system's credential store (the Secret Service on Linux; the Data
// Protection API on Windows, which encrypts it for the Windows user), so a sign-in session never sits
// in the clear in the app's own files. Each platform
// shell supplies its backend; the bridge offers it to the page as `secret_read` and `secret_write`.

#include <functional>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace vocaro {

class SecretStore {
 public:
  using ReadDone = std::function<void(Expected<std::optional<std::string>>)>;
  using WriteDone = std::function<void(Status)>;

  virtual ~SecretStore() = default;

  // The stored secret, or none when nothing is stored. Fails when the store cannot be reached (none is
  // running, it refused). Main thread only; never blocks it; `done` is called once, on the main thread.
  virtual void read(ReadDone done) = 0;

  // Replaces the secret with `value`, or removes it when `value` is none (removing nothing succeeds).
  // Main thread only; never blocks it; `done` is called once, on the main thread.
  virtual void write(std::optional<std::string> value, WriteDone done) = 0;
};

}  // namespace vocaro
