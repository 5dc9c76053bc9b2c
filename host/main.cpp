// The vocaro executable: assembles the host on a window shell and runs it until the application ends.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "core/app_paths.hpp"
#include "core/bridge.hpp"
#include "core/call_state.hpp"
#include "core/history_store.hpp"
#include "core/host_commands.hpp"
#include "core/identity.hpp"
#include "core/placeholder_audio.hpp"
#include "shell/headless/headless_shell.hpp"

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", vocaro::identity::kProductName.data(), vocaro::identity::kVersion.data());
      return 0;
    }
  }
  // Until the window shell is built in, every launch serves the bridge over stdio.
  (void)headless;
  auto shell = std::make_unique<vocaro::HeadlessShell>(std::cin, stdout);

  vocaro::UnavailableCaptureEngine engine;
  vocaro::CallState calls(engine);
  vocaro::HistoryStore history(vocaro::app_data_dir);
  vocaro::Bridge bridge;
  vocaro::register_host_commands(bridge, {calls, history, vocaro::unavailable_device_list});

  int code = shell->run(bridge);
  (void)calls.stop();  // end of input or window closed: no call outlives the host
  return code;
}
