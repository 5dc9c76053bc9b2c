/*
 * Runs the call and audio check commands one at a time against a single capture engine. Each
 * command passes a lambda to with_lock, which holds the mutex for the whole command and guards the
 * poisoned flag. An empty pointer means nothing is running, and call_ and check_ are never both
 * set: start ends the check first, and start_check refuses during a call.
 */
#include "core/call_state.hpp"

#include <cstdio>
#include <exception>

namespace vocaro {

CallState::CallState(CaptureEngine& engine) : engine_(engine) {}

CallState::~CallState() {
  // A call still live when the process ends is stopped so its threads never outlive the engine.
  std::lock_guard lock(mutex_);
  // This bypasses with_lock, so it also stops what a poisoned state still holds. An exception
  // leaving a destructor would end the process, hence the catch around each stop.
  for (auto* live : {&call_, &check_}) {
    if (*live) {
      try {
        (*live)->stop();
      } catch (...) {
      }
      live->reset();
    }
  }
}

// An error that fn returns passes through and leaves the state usable. An exception may have left
// a command half done, so it poisons the state, and every later command, stop included, is refused
// without running.
template <class Fn>
Expected<RawJson> CallState::with_lock(Fn&& fn) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(kCallStatePoisoned);
  try {
    return fn();
  } catch (const std::exception& e) {
    poisoned_ = true;
    std::fprintf(stderr, "[vocaro] call command failed while holding the call state: %s\n", e.what());
  } catch (...) {
    poisoned_ = true;
    std::fprintf(stderr, "[vocaro] call command failed while holding the call state\n");
  }
  return fail(kCallStatePoisoned);
}

Expected<RawJson> CallState::start(const CallRequest& request) {
  return with_lock([&]() -> Expected<RawJson> {
    // The devices go to the call: an audio check under way ends first.
    if (auto check = std::move(check_)) check->stop();
    // Moving the pointer out empties the slot before stop runs, and the old call is destroyed
    // before the engine starts the new one. If that start fails, no call is live.
    if (auto old = std::move(call_)) old->stop();
    auto started = engine_.start(request);
    if (!started) return std::move(started).take_error();
    call_ = std::move(started.value());
    return raw_null();
  });
}

Expected<RawJson> CallState::stop() {
  return with_lock([&]() -> Expected<RawJson> {
    if (auto old = std::move(call_)) old->stop();
    return raw_null();
  });
}

Expected<RawJson> CallState::set_muted(bool muted) {
  return with_lock([&]() -> Expected<RawJson> {
    // With no live call this does nothing and still answers null.
    if (call_) call_->set_muted(muted);
    return raw_null();
  });
}

Expected<RawJson> CallState::restart_side(const SideRequest& request) {
  return with_lock([&]() -> Expected<RawJson> {
    if (!call_) return fail("no live call");
    auto restarted = call_->restart_side(request);
    if (!restarted) return std::move(restarted).take_error();
    return raw_null();
  });
}

Expected<RawJson> CallState::start_check(const std::optional<std::string>& mic_device,
                                         const std::optional<std::string>& system_device) {
  return with_lock([&]() -> Expected<RawJson> {
    if (call_) return fail("a call is live");
    if (auto old = std::move(check_)) old->stop();
    auto started = engine_.start_check(mic_device, system_device);
    if (!started) return std::move(started).take_error();
    check_ = std::move(started.value());
    return raw_null();
  });
}

Expected<RawJson> CallState::stop_check() {
  return with_lock([&]() -> Expected<RawJson> {
    if (auto old = std::move(check_)) old->stop();
    return raw_null();
  });
}

// Independent of poisoning: if set_muted throws, the call stays in its slot and this still answers
// true.
bool CallState::live() const {
  std::lock_guard lock(mutex_);
  return call_ != nullptr;
}

bool CallState::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

}  // namespace vocaro
