/*
 * Turns a run of failed accepts into growing pauses with a single opening log line, until a
 * success reports the count and resets the state.
 */
#include "core/accept_backoff.hpp"

#include <algorithm>
#include <cerrno>

namespace vocaro {

AcceptBackoff::Failure AcceptBackoff::classify(int error) {
  switch (error) {
    case ECONNABORTED:
    case ECONNRESET: return Failure::PeerGone;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return Failure::OutOfResources;
    default: return Failure::Other;
  }
}

AcceptBackoff::Step AcceptBackoff::failed(Failure failure, std::string_view why) {
  // Returns before touching the state, so a vanished peer neither starts an episode nor lengthens
  // the pause.
  if (failure == Failure::PeerGone) return {};
  Step step;
  if (failures_++ == 0) {
    step.log =
        "accept failed: " + std::string(why) +
        (failure == Failure::OutOfResources ? "; waiting for descriptors to free, new connections queue meanwhile"
                                            : "; retrying with a growing pause");
  }
  // Successive waits are 10, 20, 40, 80, 160, then 250 ms, since 320 is capped.
  wait_ = wait_.count() == 0 ? kFirstWait : std::min(wait_ * 2, kLongestWait);
  step.wait = wait_;
  return step;
}

std::optional<std::string> AcceptBackoff::accepted() {
  if (failures_ == 0) return std::nullopt;
  std::string line = "accepting again after " + std::to_string(failures_) + " failed attempts";
  // Zero failures makes the next one log again.
  failures_ = 0;
  wait_ = {};
  return line;
}

}  // namespace vocaro
