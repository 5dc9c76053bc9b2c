#include "audio/capture_restart.hpp"

#include <algorithm>
#include <utility>

namespace vocaro {

CaptureRestart::Failed CaptureRestart::failed(std::string_view failure, std::int64_t now_ms) {
  // A stream that captured for a while and then failed is a new fault, not the old one repeating.
  if (flowing_since_ && now_ms - *flowing_since_ >= delays_.steady.count()) next_wait_ = std::chrono::milliseconds(0);
  flowing_since_.reset();
  next_wait_ = next_wait_.count() == 0 ? delays_.first : std::min(delays_.most, next_wait_ * 2);
  Failed out{next_wait_, !lost_, std::nullopt};
  lost_ = true;
  ++attempts_;
  // One line per distinct failure: a device that stays away would otherwise log every few seconds.
  if (failure != last_logged_) {
    last_logged_ = std::string(failure);
    out.line = "[vocaro] capture thread (" + label_ + ") failed: " + last_logged_ + "; opening it again";
  }
  return out;
}

std::optional<std::string> CaptureRestart::audio(std::int64_t now_ms) {
  if (!flowing_since_) flowing_since_ = now_ms;
  if (!lost_) return std::nullopt;
  lost_ = false;
  last_logged_.clear();
  const auto attempts = std::exchange(attempts_, 0);
  return "[vo-diag] " + label_ + " capture restored after " + std::to_string(attempts) +
         (attempts == 1 ? " failure" : " failures");
}

}  // namespace vocaro
