#pragma once
// The app ending, as something every wait of a supervisor thread wakes on at once: the wait for a
// service's ready line, a liveness check, the pause before a restart. The platform folder supplies it
// (posix/: an eventfd).

#include <atomic>
#include <chrono>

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
  // A descriptor that turns readable once raised, to wait on beside others; -1 when none could be made
  // (waits then end at their deadlines only). Any thread.
  int handle() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> raised_{false};
};

}  // namespace vocaro::local
