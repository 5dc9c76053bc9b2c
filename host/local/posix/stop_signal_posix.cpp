/*
 * Keeps the stop as a flag that waiters check and as an eventfd that wakes their polls.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "local/stop_signal.hpp"

namespace vocaro::local {

StopSignal::StopSignal() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void StopSignal::raise() {
  // Set before the write, so a waiter the descriptor wakes finds the flag already true.
  raised_ = true;
  const std::uint64_t one = 1;
  // Never read back: the descriptor stays readable for every waiter.
  if (handle_ >= 0) (void)!::write(static_cast<int>(handle_), &one, sizeof one);
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    if (raised_) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    // The count is rounded down, so one is added: with 7.6 ms left, poll gets 8, not 7.
    if (::poll(&p, 1, static_cast<int>(left.count() + 1)) < 0 && errno != EINTR) return raised_;
  }
}

}  // namespace vocaro::local
