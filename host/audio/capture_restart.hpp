#pragma once
// When a side's failed capture is opened again, and what is said about it: a plain state machine on
// a virtual clock, so its delays and lines are tested as tables; the capture worker performs it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocaro {

struct RestartDelays {
  std::chrono::milliseconds first{250};     // after the first failure: a Bluetooth switch is over by then
  std::chrono::milliseconds most{5000};     // doubling stops here; it retries until the call ends
  std::chrono::milliseconds steady{10000};  // audio this long since a reopen starts the next failure afresh
};

// Owned by one side's capture worker; times are steady-clock milliseconds.
class CaptureRestart {
 public:
  explicit CaptureRestart(std::string label, RestartDelays delays = {}) : label_(std::move(label)), delays_(delays) {}

  struct Failed {
    std::chrono::milliseconds wait;   // before the next opening
    bool report_lost;                 // the side has just stopped: tell the call monitor
    std::optional<std::string> line;  // a failure not logged since the side last captured
  };
  // Opening or reading failed with `failure` (its text names the step).
  Failed failed(std::string_view failure, std::int64_t now_ms);

  // Audio arrived from the stream opened last. The line when this mends a failed side, once.
  std::optional<std::string> audio(std::int64_t now_ms);

 private:
  std::string label_;
  RestartDelays delays_;
  std::chrono::milliseconds next_wait_{0};
  bool lost_ = false;
  std::uint32_t attempts_ = 0;                 // failures since the side last captured
  std::optional<std::int64_t> flowing_since_;  // the first audio of the stream opened last
  std::string last_logged_;
};

}  // namespace vocaro
