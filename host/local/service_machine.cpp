/*
 * Tracks one service's state and backoff from the times its caller passes in: ready starts a run,
 * serving may confirm it, and ended closes it and gives the pause before the next.
 */
#include "local/service_machine.hpp"

#include <algorithm>

namespace vocaro::local {

std::string_view state_name(ServiceState state) {
  switch (state) {
    case ServiceState::starting: return "starting";
    case ServiceState::ready: return "ready";
    case ServiceState::restarting: return "restarting";
    case ServiceState::failed: return "failed";
  }
  return "failed";
}

void ServiceMachine::ready(Clock::time_point now, unsigned short port) {
  port_ = port;
  ready_since_ = now;
  if (!said_cannot_start_) state_ = ServiceState::ready;
}

bool ServiceMachine::serving(Clock::time_point now) {
  // Only a run that follows a cannot-start ending needs confirming; other runs were marked ready
  // at once.
  if (!said_cannot_start_ || !ready_since_ || now - *ready_since_ < kProven) return false;
  said_cannot_start_ = false;
  state_ = ServiceState::ready;
  return true;
}

ServiceMachine::Duration ServiceMachine::ended(Clock::time_point now, std::string reason, bool cannot_start) {
  reason_ = std::move(reason);
  const bool served = ready_since_.has_value();
  const bool stable = served && now - *ready_since_ >= kStable;
  // The reset comes before the delay is taken, so a stable run is followed by 500 ms. Otherwise
  // the pauses go 500, 1000, 2000, 4000, 8000, then stay at 10000.
  if (stable) next_delay_ = kFirstDelay;
  const Duration delay = next_delay_;
  next_delay_ = std::min(next_delay_ * 2, kLongestDelay);
  // Ending before it answered is a service that cannot start; one that had served is being brought back.
  state_ = served && !cannot_start ? ServiceState::restarting : ServiceState::failed;
  said_cannot_start_ = cannot_start;
  ready_since_.reset();
  return delay;
}

}  // namespace vocaro::local
