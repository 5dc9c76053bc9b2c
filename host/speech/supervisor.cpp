/*
 * Decides what follows the end of a connection: finish, give up, or wait and reconnect. It
 * performs nothing itself but returns effects for the caller to carry out in order, and keeps the
 * attempt count, next delay and last error between calls.
 */
#include "speech/supervisor.hpp"

#include <algorithm>

#include "core/json.hpp"

namespace vocaro {

// Whole seconds are shortened: 20000 gives "20s", 1500 gives "1500ms" and 0 gives "0ms".
std::string compact_duration(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  if (ms != 0 && ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

std::string give_up_message(std::string_view label) {
  return "We lost the " + std::string(label) + " audio and couldn't reconnect. Please end the call and start again.";
}

std::vector<supervise::Effect> StreamSupervisor::on_outcome(
    const ConnectionOutcome& outcome, std::optional<std::chrono::steady_clock::duration> connected_for,
    bool stop_flag) {
  using namespace supervise;
  std::vector<Effect> effects;
  // A set stop flag wins over any outcome, so a failure during a stop is not logged or retried.
  if (stop_flag) {
    effects.emplace_back(End{});
    return effects;
  }
  switch (outcome.kind) {
    case ConnectionOutcome::Kind::failed:
      effects.emplace_back(Log{"[vocaro] stt stream (" + label_ + ") error: " + outcome.error});
      last_error_ = outcome.error;
      break;
    case ConnectionOutcome::Kind::closed_by_service:
      effects.emplace_back(Log{"[vo-diag] " + label_ + " deepgram socket closed unexpectedly"});
      // Otherwise giving up later would report an error from an earlier connection.
      last_error_.reset();
      break;
    case ConnectionOutcome::Kind::stop_requested:
    case ConnectionOutcome::Kind::audio_ended: effects.emplace_back(End{}); return effects;
  }
  // A connection that stayed up long enough starts the back-off afresh; without a connected_for
  // the attempt always counts.
  if (connected_for && *connected_for >= stable_after) {
    delay_ = base_delay;
    attempt_ = 0;
  } else if (++attempt_ > max_attempts) {
    if (last_error_) {
      effects.emplace_back(Log{"[stt] " + label_ + " stream gave up after reconnects: " + *last_error_});
    }
    effects.emplace_back(Emit{"vo:call-error", Json(give_up_message(label_)).dump()});
    effects.emplace_back(End{});
    return effects;
  }
  effects.emplace_back(Emit{"vo:stt-reconnecting", Json(label_).dump()});
  effects.emplace_back(Log{"[vo-diag] " + label_ + " reconnecting in " + compact_duration(delay_) + " (attempt " +
                           std::to_string(attempt_) + ")"});
  effects.emplace_back(Wait{delay_});
  // Doubled after the Wait was queued, so the new delay applies to the next reconnect, capped at
  // max_delay.
  delay_ = std::min(delay_ * 2, max_delay);
  return effects;
}

}  // namespace vocaro
