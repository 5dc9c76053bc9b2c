#pragma once
// What one client may ask of the coach: the size of a request and how often it may ask.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// A request body as the routes take it, or why it is refused.
struct RequestBody {
  Json value;      // when status is 0
  int status = 0;  // else the HTTP status to refuse it with: 400 or 413
  std::string error;
};
// The one parse of a body, at the door: the depth-limited parse (so every later walk, copy or dump of it
// recurses at most kMaxJsonDepth deep), the lists' bounds, and control characters blanked.
RequestBody read_request_body(std::string_view text);

// Replaces the control characters of every text in a parsed body, bar line breaks and tabs, with blanks:
// readers treat them as the spaces they stand for and nothing downstream meets a form feed or a NUL.
// Walks without recursion; the body must come from the depth-limited parse.
void blank_control_characters(Json& body);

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
