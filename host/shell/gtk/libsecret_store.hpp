#pragma once
// The secret store on Linux: the desktop's Secret Service (GNOME Keyring, KeePassXC…) through libsecret.
// Its asynchronous calls answer on the thread-default main context, which is the GTK main loop, so the
// main thread never waits on D-Bus.

#include "shell/secret_store.hpp"

using GCancellable = struct _GCancellable;

namespace vocaro::gtk {

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore();
  ~LibsecretStore() override;  // cancels the calls still under way
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  void read(ReadDone done) override;
  void write(std::optional<std::string> value, WriteDone done) override;

 private:
  GCancellable* cancel_;
};

}  // namespace vocaro::gtk
