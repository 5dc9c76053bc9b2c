#pragma once
// The reconnect policy of a speech stream as a plain state machine: a connection outcome goes in, the
// ordered effects to perform (log lines, events, a wait, the end) come out. The coroutine in
// speech_stream.cpp only performs them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vocaro {

struct ConnectionOutcome {
  enum class Kind { failed, stop_requested, audio_ended, closed_by_service };
  Kind kind;
  std::string error;  // failed only

  static ConnectionOutcome failure(std::string text) { return {Kind::failed, std::move(text)}; }
};

namespace supervise {
struct Log {
  std::string line;
  bool operator==(const Log&) const = default;
};
struct Emit {
  std::string event;
  std::string payload_json;
  bool operator==(const Emit&) const = default;
};
struct Wait {
  std::chrono::milliseconds delay;
  bool operator==(const Wait&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
using Effect = std::variant<Log, Emit, Wait, End>;
}  // namespace supervise

// "250ms", "1s", "5s": whole seconds in seconds, anything else in milliseconds.
std::string compact_duration(std::chrono::milliseconds duration);

class StreamSupervisor {
 public:
  static constexpr std::chrono::milliseconds base_delay{250};
  static constexpr std::chrono::milliseconds max_delay{5000};
  static constexpr std::chrono::seconds stable_after{10};
  static constexpr std::uint32_t max_attempts = 7;

  explicit StreamSupervisor(std::string label) : label_(std::move(label)) {}

  // A connection ended with the stop flag as given. `connected_for` is how long it stayed up after its
  // upgrade, nothing when it never got that far: only a connection that was up for `stable_after`
  // counts as stable, however long a failed attempt took. The effects end with either a Wait (then
  // connect again unless the stop flag is set) or End.
  std::vector<supervise::Effect> on_outcome(const ConnectionOutcome& outcome,
                                            std::optional<std::chrono::steady_clock::duration> connected_for,
                                            bool stop_flag);

 private:
  std::string label_;
  std::chrono::milliseconds delay_ = base_delay;
  std::uint32_t attempt_ = 0;
  std::optional<std::string> last_error_;
};

// The give-up text shown to the user, for the label "user" or "prospect".
std::string give_up_message(std::string_view label);

}  // namespace vocaro
