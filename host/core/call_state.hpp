#pragma once
// The one live-call slot shared by the call commands.

#include <memory>
#include <mutex>

#include "core/json.hpp"
#include "core/live_call.hpp"

namespace vocaro {

inline constexpr const char* kCallStatePoisoned = "call state poisoned";

class CallState {
 public:
  explicit CallState(CaptureEngine& engine);
  ~CallState();
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;

  // Main thread only (the bridge runs commands one at a time there). Each answers null or an error text.
  Expected<RawJson> start(const CallRequest& request);
  Expected<RawJson> stop();
  Expected<RawJson> set_muted(bool muted);
  // Fails with "no live call" when there is none.
  Expected<RawJson> restart_side(const SideRequest& request);
  // An audio check: both sides captured for their levels only, until stop_check or a call starts. Fails
  // with "a call is live" during a call.
  Expected<RawJson> start_check(const std::optional<std::string>& mic_device,
                                const std::optional<std::string>& system_device);
  Expected<RawJson> stop_check();

  bool live() const;
  bool poisoned() const;

 private:
  template <class Fn>
  Expected<RawJson> with_lock(Fn&& fn);

  CaptureEngine& engine_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_; once set, never cleared
  std::unique_ptr<ActiveCall> call_;
  std::unique_ptr<ActiveCall> check_;  // never live together with call_
};

}  // namespace vocaro
