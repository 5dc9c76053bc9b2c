#pragma once
// A live call's instruments: four times a second, the two sides' levels go to the page as
// "vo:audio-level", and a change of a side's health (silent, echo, lost, ok) as "vo:audio-health".

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio/call_health.hpp"
#include "audio/level_meter.hpp"
#include "core/event_emitter.hpp"

namespace vocaro {

struct CallMonitorInputs {
  EventEmitter* emitter = nullptr;
  std::shared_ptr<EnvelopeRing> user;      // filled by the user's capture thread
  std::shared_ptr<EnvelopeRing> prospect;  // filled by the prospect's capture thread
  std::shared_ptr<const std::atomic<bool>> muted;
  std::function<void(std::string_view)> log;  // diagnostics lines
  std::chrono::milliseconds period{250};
  HealthRules rules;
};

// The two events' payloads, exactly as emitted.
std::string audio_level_payload(double user_db, double prospect_db);
std::string audio_health_payload(HealthSide side, HealthState state);

// Runs on the runtime until aborted with the call's other tasks.
boost::asio::awaitable<void> run_call_monitor(CallMonitorInputs inputs);

}  // namespace vocaro
