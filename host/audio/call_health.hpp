#pragma once
// Whether each side of a live call can be heard, decided from the two sides' envelope bins on a
// virtual clock: no threads, no devices, so the rules are tested as tables (docs/call-health.md).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/level_meter.hpp"

namespace vocaro {

enum class HealthSide : std::uint8_t { User = 0, Prospect = 1 };
// Lost: the side's capture failed and is being opened again.
enum class HealthState : std::uint8_t { Ok, Silent, Echo, Lost };

std::string_view side_label(HealthSide side);     // "user", "prospect"
std::string_view state_label(HealthState state);  // "ok", "silent", "echo", "lost"

struct HealthRules {
  double silent_below_db = -70.0;        // a side quieter than this, every 250 ms, is not heard
  double speech_from_db = -50.0;         // a 20 ms bin at least this loud is speech
  std::int64_t silent_after_ms = 20000;  // from the call's start or the side's device change
  std::int64_t other_speech_ms = 3000;   // the other side's speech in that time
  std::int64_t echo_speech_ms = 3000;    // prospect speech heard in the microphone, net, to enter echo
  std::int64_t window_ms = 2000;         // envelopes compared
  std::int64_t window_speech_ms = 600;   // prospect speech a window needs to be judged at all
  std::int64_t max_lag_ms = 300;         // the microphone hears the speakers this much later at most
  std::int64_t jitter_ms = 40;           // bin times are chunk arrival times: allow this much early
  double echo_correlation = 0.6;         // normalised cross-correlation of the dB envelopes
  std::int64_t settle_ms = 100;          // bins younger than this may still be on their way
  double envelope_floor_db = -80.0;      // envelopes are compared in dB, floored here
};

struct HealthChange {
  HealthSide side;
  HealthState state;
};

struct HealthTick {
  double user_db = -100.0;  // level of the bins since the previous tick, -100 without any
  double prospect_db = -100.0;
  std::vector<HealthChange> changes;
  std::optional<double> correlation;  // this tick's echo judgement's best correlation, when it judged
};

// Owned by one task; every time is a steady-clock millisecond count.
class CallHealth {
 public:
  CallHealth(HealthRules rules, std::int64_t start_ms);

  // Bins of one side in the order they were captured.
  void add(HealthSide side, const EnvelopeBin& bin);
  // Levels since the previous tick and the state changes now due. `user_muted`: the microphone's audio
  // is not being streamed, so the microphone is not judged silent.
  HealthTick tick(std::int64_t now_ms, bool user_muted);

  HealthState state(HealthSide side) const { return sides_[index(side)].state; }

 private:
  static constexpr std::size_t kSlots = 256;  // 5.12 s of 20 ms bins
  struct Slot {
    std::int64_t index = -1;
    double db = 0.0;
  };
  struct Side {
    HealthState state = HealthState::Ok;
    std::int64_t window_start_ms = 0;
    double loudest_db = -100.0;        // the loudest 250 ms since the window started
    std::int64_t other_speech_ms = 0;  // the other side's speech since the window started
    double tick_sum = 0.0;
    int tick_bins = 0;
    std::array<Slot, kSlots> slots{};
  };
  static std::size_t index(HealthSide s) { return static_cast<std::size_t>(s); }
  void restart(Side& side, std::int64_t now_ms);
  std::optional<double> slot_db(const Side& side, std::int64_t slot) const;
  // The best correlation of the newest judged window, or nothing when it holds too little speech.
  std::optional<double> echo_correlation(std::int64_t first, std::int64_t last) const;
  void judge_echo(std::int64_t now_ms, HealthTick& out);

  HealthRules rules_;
  std::array<Side, 2> sides_;
  std::int64_t judged_until_ = -1;     // last prospect slot whose speech counted as echo evidence
  std::int64_t echo_ms_ = 0;           // net prospect speech heard in the microphone
  std::int64_t clean_ms_ = 0;          // net prospect speech not heard in the microphone
  std::vector<HealthChange> pending_;  // changes made between ticks, sent with the next one
};

}  // namespace vocaro
