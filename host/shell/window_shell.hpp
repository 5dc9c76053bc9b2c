#pragma once
// What the host needs of a window shell: an event loop that serves the command bridge and carries
// events to the page. The GTK shell and the headless stdio host both implement it.

#include <functional>

#include "core/bridge.hpp"
#include "core/event_emitter.hpp"

namespace vocaro {

class WindowShell : public EventEmitter {
 public:
  // Main thread. May add the shell's own facilities to `bridge`, then serves it until the application
  // ends. Returns the process exit code.
  virtual int run(Bridge& bridge) = 0;

  // Any thread. Runs `fn` on the thread that serves commands (asynchronous commands answer this way).
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Main thread, before run(). A restart first calls `start`; when it answers true it has started the
  // program that brings the app back (an update's installer) and the shell starts nothing itself.
  // Shells whose updates need no installer ignore it.
  virtual void set_restart_successor(std::function<bool()> start) { (void)start; }
};

}  // namespace vocaro
