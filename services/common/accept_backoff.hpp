#pragma once
// What an accept loop does after `accept` fails. Out of descriptors (EMFILE, ENFILE) or buffers, the
// waiting connection stays queued and the next accept fails at once: retrying straight away spins a core
// and serves nobody. The loop waits instead, longer each time up to a bound, and logs one line when the
// episode starts and one when it ends. One accept loop's state; its strand only.

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vocaro::services {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{10};
  static constexpr std::chrono::milliseconds kLongestWait{250};

  struct Step {
    std::chrono::milliseconds wait{0};  // before the next accept
    std::optional<std::string> log;     // a line for the log, once per episode
  };
  // After a failed accept.
  Step failed(const boost::system::error_code& ec);
  // After a successful accept: a line when it ends an episode.
  std::optional<std::string> accepted();

 private:
  std::chrono::milliseconds wait_{0};
  std::uint64_t failures_ = 0;  // in the current episode
};

}  // namespace vocaro::services
