#pragma once
// What one client may ask of the coach: the size of a request and how often it may ask.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro::services {

// Bounds of a request body. A long call's transcript stays far below them; a body above them is a mistake
// or an attempt to run up the model bill.
struct BodyLimits {
  static constexpr std::size_t kBodyBytes = 256 * 1024;
  static constexpr std::size_t kGuideMessages = 200;
  static constexpr std::size_t kTranscriptLines = 2000;
  static constexpr std::size_t kTextBytes = 4000;  // one guide message or one transcript line
};

// Checks the lists of a parsed body against BodyLimits: `messages` (guide) and `transcript` (coaching).
// The error names the list and the bound, for the 413 answer.
Status check_body_limits(const Json& body);

// Token buckets, one per client: each holds up to `burst` requests and refills at `per_minute`.
// Any thread.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(int per_minute, int burst) : per_minute_(per_minute), burst_(burst) {}

  // Takes one request from `client`'s bucket. Empty when it may go on; else how long until it may ask
  // again (at least one second, as Retry-After counts whole seconds).
  std::optional<std::chrono::seconds> take(const std::string& client, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  double tokens_at(const Bucket& b, Clock::time_point now) const;

  const int per_minute_;
  const int burst_;
  std::mutex mutex_;
  std::map<std::string, Bucket, std::less<>> buckets_;
};

}  // namespace vocaro::services
