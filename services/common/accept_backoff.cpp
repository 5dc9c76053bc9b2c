/*
 * Turns each accept's outcome into a pause and an optional log line, with the failure count and
 * last pause kept from an episode's first failure until an accept succeeds.
 */
#include "common/accept_backoff.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>

namespace vocaro::services {

AcceptBackoff::Step AcceptBackoff::failed(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  // The peer gave up while queued: that connection is gone, and the next one can be taken now.
  if (ec == error::connection_aborted || ec == error::connection_reset) return {};
  Step step;
  if (failures_++ == 0) {
    const bool out_of_resources = ec == error::no_descriptors || ec == error::no_buffer_space ||
                                  ec == error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
    step.log = "accept failed: " + ec.message() +
               (out_of_resources ? "; waiting for descriptors to free, new connections queue meanwhile"
                                 : "; retrying with a growing pause");
  }
  // Doubles up to the bound: 10, 20, 40, 80, 160, then 250 ms, since 320 exceeds it. A zero
  // `wait_` marks a new episode, which is why `accepted` clears it.
  wait_ = wait_.count() == 0 ? kFirstWait : std::min(wait_ * 2, kLongestWait);
  step.wait = wait_;
  return step;
}

std::optional<std::string> AcceptBackoff::accepted() {
  if (failures_ == 0) return std::nullopt;
  std::string line = "accepting again after " + std::to_string(failures_) + " failed attempts";
  failures_ = 0;
  wait_ = {};
  return line;
}

}  // namespace vocaro::services
