#pragma once
// What an accept loop does after `accept` fails. Out of descriptors (EMFILE, ENFILE) or buffers, the
// waiting connection stays queued and the next accept fails at once: retrying straight away spins a core
// and serves nobody. The loop waits instead, longer each time up to a bound, and logs one line when the
// episode starts and one when it ends. The local services' listeners and the running copy's
// single-instance socket both follow it. One accept loop's state; its thread or strand only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocaro {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{10};
  static constexpr std::chrono::milliseconds kLongestWait{250};

  enum class Failure {
    PeerGone,        // the peer gave up while queued: that connection is gone, the next can be taken now
    OutOfResources,  // descriptors, buffers or memory
    Other,
  };
  // The kind of failure an accept's errno value means.
  static Failure classify(int error);

  struct Step {
    std::chrono::milliseconds wait{0};  // before the next accept
    std::optional<std::string> log;     // a line for the log, once per episode
  };
  // After a failed accept; `why` says what failed ("Too many open files").
  Step failed(Failure failure, std::string_view why);
  // After a successful accept: a line when it ends an episode.
  std::optional<std::string> accepted();

 private:
  std::chrono::milliseconds wait_{0};
  std::uint64_t failures_ = 0;  // in the current episode
};

}  // namespace vocaro
