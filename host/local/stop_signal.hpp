#pragma once
// The app ending, as something every wait of a supervisor thread wakes on at once: the wait for a
// service's ready line, a liveness check, the pause before a restart. The platform folder supplies it
// (posix/: an eventfd; win/: an event object).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vocaro::local {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Once raised it stays raised. Any thread.
  void raise();
  bool raised() const { return raised_; }
  // Waits until `deadline` or the signal; answers whether it was raised. Any thread.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;
  // A descriptor that turns readable once raised (on Windows an event object that turns signalled), to
  // wait on beside others; -1 (null on Windows) when none could be made (waits then end at their
  // deadlines only). Any thread.
  std::intptr_t handle() const { return handle_; }

 private:
  std::intptr_t handle_;
  std::atomic<bool> raised_{false};
};

}  // namespace vocaro::local
