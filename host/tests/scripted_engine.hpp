/*
 * Starts, stops, mutes and side restarts become lines of text in one EngineLog, so a test can
 * compare their order across calls. The engine and its calls hold that log by reference, so it
 * must outlive them. Ordinary and check calls draw numbers from one counter, starting at 1, which
 * ties a later "stop 2" to the second call created.
 */
#pragma once
// A capture engine whose calls record what happens to them, for the call-state tests.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/live_call.hpp"

namespace vocaro::test {

struct EngineLog {
  std::vector<std::string> events;  // "start mic=… sys=…", "stop 1", "mute 1 true"…
  int live = 0;                     // calls started and not yet stopped
};

class ScriptedCall final : public ActiveCall {
 public:
  ScriptedCall(EngineLog& log, int n, bool throw_on_stop) : log_(log), n_(n), throw_on_stop_(throw_on_stop) {}
  ~ScriptedCall() override {
    // A call dropped without a stop still lowers `live`, but leaves no "stop" event.
    if (!stopped_) --log_.live;
  }
  void stop() override {
    // Throws before any change: no event is logged, and `live` drops only on destruction.
    if (throw_on_stop_) throw std::runtime_error("device exploded");
    // A repeated stop logs again but lowers `live` once.
    if (!stopped_) --log_.live;
    stopped_ = true;
    log_.events.push_back("stop " + std::to_string(n_));
  }
  void set_muted(bool muted) override {
    log_.events.push_back("mute " + std::to_string(n_) + (muted ? " true" : " false"));
  }
  Status restart_side(const SideRequest& r) override {
    log_.events.push_back("restart " + std::to_string(n_) + (r.side == CallSide::user ? " user " : " prospect ") +
                          r.device.value_or("<default>") + " token=" + r.config.token);
    return ok_status();
  }

 private:
  EngineLog& log_;
  int n_;
  bool throw_on_stop_;
  bool stopped_ = false;
};

class ScriptedEngine final : public CaptureEngine {
 public:
  explicit ScriptedEngine(EngineLog& log) : log_(log) {}
  Expected<std::unique_ptr<ActiveCall>> start(const CallRequest& r) override {
    last_request = r;
    log_.events.push_back("start mic=" + r.mic_device.value_or("<default>") +
                          " sys=" + r.system_device.value_or("<default>"));
    // Fails one start only; that attempt is logged but uses no call number.
    if (fail_next_start) {
      fail_next_start = false;
      return fail("audio backend error: no capture thread");
    }
    ++log_.live;
    return std::unique_ptr<ActiveCall>(std::make_unique<ScriptedCall>(log_, ++started_, throw_on_stop));
  }
  // Ignores `fail_next_start` and leaves `last_request` untouched.
  Expected<std::unique_ptr<ActiveCall>> start_check(const std::optional<std::string>& mic,
                                                    const std::optional<std::string>& system) override {
    log_.events.push_back("check mic=" + mic.value_or("<default>") + " sys=" + system.value_or("<default>"));
    ++log_.live;
    return std::unique_ptr<ActiveCall>(std::make_unique<ScriptedCall>(log_, ++started_, throw_on_stop));
  }

  bool fail_next_start = false;
  // Copied into each call at creation, so later changes don't reach existing calls.
  bool throw_on_stop = false;
  CallRequest last_request;

 private:
  EngineLog& log_;
  int started_ = 0;
};

}  // namespace vocaro::test
