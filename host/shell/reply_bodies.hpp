#pragma once
// Large command results handed to the page as a response body it fetches from the app's own scheme,
// instead of one giant string through the script message reply: the page's Response.json() parses the
// bytes where they arrive, and the text is never copied into a script value and back out for the trip
// between processes. Each body is served once, under a name nobody can guess, and dropped when it is not
// fetched in time (the page went away).

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vocaro {

// Where on the app's own origin the page fetches a body: this path and the body's name.
inline constexpr std::string_view kReplyBodyPath = "/.vocaro-reply/";

class ReplyBodies {
 public:
  using Clock = std::chrono::steady_clock;
  // Results at least this long go as a body; shorter ones are cheaper through the message reply.
  static constexpr std::size_t kMinSize = 256 * 1024;
  // The page fetches a body the moment it reads its name; this is for a page that never does.
  static constexpr std::chrono::seconds kKeepFor{120};

  // Main thread only. Keeps `body` and answers the name to fetch it by (32 hexadecimal digits).
  std::string put(std::string body, Clock::time_point now = Clock::now());

  // Main thread only. Hands the body over and forgets it: nothing for a name unknown, taken or expired.
  std::optional<std::string> take(std::string_view name, Clock::time_point now = Clock::now());

  std::size_t held() const { return held_.size(); }

 private:
  void drop_expired(Clock::time_point now);

  struct Held {
    std::string body;
    Clock::time_point expires;
  };
  std::map<std::string, Held, std::less<>> held_;
};

}  // namespace vocaro
