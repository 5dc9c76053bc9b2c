#pragma once
// While the page has a live call, the window's close and the session's end go through the page first:
// a close asks the user whether to end the call, a session end (logout, shutdown, SIGTERM) saves the
// call at once and then quits. The decisions are here; each shell performs them.

#include <chrono>

#include "core/bridge.hpp"

namespace vocaro {

// The events the page answers: it shows its question, or saves the call and calls `app_exit`.
inline constexpr const char* kCloseRequestedEvent = "vo:close-requested";
inline constexpr const char* kSessionEndingEvent = "vo:session-ending";
// How long a session end waits for the page's save before the app quits anyway: the system kills a
// process that holds a logout up for long, and a save takes well under a second.
inline constexpr std::chrono::seconds kSessionSaveLimit{5};

class CloseGuard {
 public:
  enum class Step {
    close_now,       // let the window close
    ask_page,        // keep the window; emit kCloseRequestedEvent
    quit_now,        // end the app
    save_then_quit,  // emit kSessionEndingEvent, quit when the page exits or after kSessionSaveLimit
    wait,            // a session end is already under way: nothing more to do
  };

  // Main thread only (all of it).
  void set_guarding(bool on) { guarding_ = on; }
  bool guarding() const { return guarding_; }
  bool ending() const { return ending_; }

  // The window manager, the page's Close button or Alt+F4 asks the window to close.
  Step on_close_request() const { return guarding_ && !ending_ ? Step::ask_page : Step::close_now; }

  // The session is ending or the process was asked to end.
  Step on_session_end() {
    if (ending_) return Step::wait;
    ending_ = true;
    return guarding_ ? Step::save_then_quit : Step::quit_now;
  }

 private:
  bool guarding_ = false;
  bool ending_ = false;
};

// Main thread only, once at start: `window_guard_close` {guard: bool}, which the page sends when a call
// starts and ends. `guard` must outlive the bridge.
void register_close_guard(Bridge& bridge, CloseGuard& guard);

}  // namespace vocaro
