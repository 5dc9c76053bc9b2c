#pragma once
// The secret store on Linux: the desktop's Secret Service (GNOME Keyring, KeePassXC…) through libsecret.
// Its asynchronous calls answer on the thread-default main context, which is the GTK main loop, so the
// main thread never waits on D-Bus. A Secret Service that does not answer in time (a frozen daemon, an
// unlock prompt nobody answers) counts as none for the rest of the run, so sign-in never waits on it.

#include <chrono>
#include <memory>

#include "shell/secret_store.hpp"

namespace vocaro::gtk {

class LibsecretStore final : public SecretStore {
 public:
  static constexpr std::chrono::seconds kTimeLimit{5};

  explicit LibsecretStore(std::chrono::milliseconds limit = kTimeLimit);
  ~LibsecretStore() override;  // cancels the calls still under way
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  void read(ReadDone done) override;
  void write(std::optional<std::string> value, WriteDone done) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vocaro::gtk
