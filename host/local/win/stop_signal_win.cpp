/*
 * Keeps the stop as a flag that waiters check and as an event that wakes them before their wait
 * runs out.
 */
#include <windows.h>

#include <algorithm>

#include "local/stop_signal.hpp"

namespace vocaro::local {

namespace {
HANDLE event_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

// Manual reset: once set it stays set for every waiter.
StopSignal::StopSignal() : handle_(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

StopSignal::~StopSignal() {
  if (handle_) CloseHandle(event_of(handle_));
}

void StopSignal::raise() {
  // Set before the event, so a woken waiter finds it true.
  raised_ = true;
  if (handle_) SetEvent(event_of(handle_));
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    if (raised_) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A wait of 150 s runs in slices of at most 60 s; a slice that runs out just loops.
    const DWORD wait = static_cast<DWORD>(std::min<long long>(left.count() + 1, 60'000));
    // Without an event the flag is polled between sleeps of at most 50 ms.
    if (!handle_) {
      Sleep(std::min<DWORD>(wait, 50));
    } else if (WaitForSingleObject(event_of(handle_), wait) == WAIT_FAILED) {
      return raised_;
    }
  }
}

}  // namespace vocaro::local
