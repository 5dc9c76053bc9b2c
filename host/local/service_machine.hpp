#pragma once
// The decisions of supervising one local service, with no processes or clocks of its own: how long to
// wait before the next start, and what the page is told. The supervisor thread (local_services.cpp)
// performs them. The port is not its to choose: every start serves on the socket the app keeps.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vocaro::local {

enum class ServiceState {
  starting,    // first start under way
  ready,       // answering on its address
  restarting,  // it was serving and went away (exited or stopped answering); back after a pause
  failed,      // it could not start (a missing file, a model that does not load); tried again after a pause
};

std::string_view state_name(ServiceState state);

class ServiceMachine {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::milliseconds;

  static constexpr Duration kFirstDelay{500};
  static constexpr Duration kLongestDelay{10000};
  // A service that served this long before it went away counts as a fresh case: its backoff starts over.
  static constexpr Duration kStable{30000};

  // It announced its address at `now`. One that last ended saying it cannot start stays failed until it
  // has served kProven: its model loads only after its address is out.
  void ready(Clock::time_point now, unsigned short port);

  // Time passes while it serves; answers true when that changed its state.
  bool serving(Clock::time_point now);

  static constexpr Duration kProven{10000};

  // It ended at `now` (exited, killed after it stopped answering, or never started) for `reason`;
  // `cannot_start`: it said so itself (a model that does not load once it listens). Answers how long to
  // wait before starting it again.
  Duration ended(Clock::time_point now, std::string reason, bool cannot_start = false);

  ServiceState state() const { return state_; }
  // Why it last ended; empty while none did.
  const std::string& reason() const { return reason_; }
  std::optional<unsigned short> address_port() const { return ready_since_ ? std::optional(port_) : std::nullopt; }

 private:
  ServiceState state_ = ServiceState::starting;
  unsigned short port_ = 0;
  std::optional<Clock::time_point> ready_since_;
  bool said_cannot_start_ = false;
  Duration next_delay_ = kFirstDelay;
  std::string reason_;
};

}  // namespace vocaro::local
