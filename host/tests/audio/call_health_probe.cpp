// Listens to a call's two sides the way the host does (the same capture workers on their own threads,
// level meters timed by chunk arrival, the health rules four times a second) and prints what the rules
// measured as one JSON line: the figures the thresholds in docs/call-health.md are checked against.
//   call_health_probe MICROPHONE SPEAKER SECONDS        (devices by the names the catalogue shows)
// {"judged":…,"correlation":{"p10":…,"median":…,"p90":…,"max":…},"echoWindows":…,
//  "speechSeconds":{"user":…,"prospect":…},"changes":[{"at":…,"prospectSpeech":…,"speaker":…,"state":…}]}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/call_health.hpp"
#include "audio/capture_worker.hpp"
#include "audio/level_meter.hpp"
#include "audio/pulse/pulse_audio.hpp"

namespace {

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Nearest-rank quantile: the position q * (n - 1) is rounded to the closest index, so 11 values at
// q 0.9 give index 9, the tenth smallest, and q 1.0 gives the largest. No values answer 0.0, which
// keeps the JSON numeric; "judged" being 0 tells that apart from a real zero. The list is a copy,
// so sorting leaves the caller's order alone.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vocaro;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MICROPHONE SPEAKER SECONDS\n", argv[0]);
    return 2;
  }
  const std::int64_t seconds = std::atoi(argv[3]);
  PulseAudioSystem audio("Vocaro health probe");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto user_ring = std::make_shared<EnvelopeRing>();
  auto prospect_ring = std::make_shared<EnvelopeRing>();
  std::vector<ChunkReceiver> receivers;
  std::vector<std::thread> workers;
  // The log goes to stderr, which leaves stdout with nothing but the JSON line. A string_view need
  // not end in a null byte, hence the explicit length.
  auto log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  for (auto [label, direction, device, ring] : {std::tuple{"user", Direction::Capture, argv[1], user_ring},
                                                std::tuple{"prospect", Direction::Render, argv[2], prospect_ring}}) {
    auto [sender, receiver] = make_chunk_queue();
    receivers.push_back(std::move(receiver));
    CaptureWorkerSetup setup{label, direction, std::string(device),          std::move(sender),
                             stop,  log,       std::chrono::milliseconds(5), ring};
    // The setup, sender included, moves into the thread; audio is only referenced, so it must stay
    // alive until the joins at the end.
    workers.emplace_back([&audio, setup = std::move(setup)]() mutable { run_capture_worker(audio, std::move(setup)); });
  }

  const HealthRules rules;
  const std::int64_t start = steady_ms();
  CallHealth health(rules, start);
  std::vector<double> correlations;
  std::string changes;
  std::int64_t user_speech = 0, prospect_speech = 0;
  auto take = [&](HealthSide side, std::int64_t& speech) {
    // The returned callback outlives this call, so side is copied; speech refers to the caller's
    // counter, which lasts as long as main.
    return [&, side](const EnvelopeBin& b) {
      // A device-change marker carries no loudness to count, yet it still goes to the rules, which
      // have to know about the move.
      if (!b.device_changed && dbfs(b.mean_square) >= rules.speech_from_db) speech += kEnvelopeBinMs;
      health.add(side, b);
    };
  };
  // Each wake-up is set from the previous target, not from the current time, so the work in a pass
  // does not stretch the 250 ms rhythm.
  for (auto next = std::chrono::steady_clock::now(); steady_ms() - start < seconds * 1000;) {
    next += std::chrono::milliseconds(250);
    std::this_thread::sleep_until(next);
    // The audio itself is not needed, only its levels; taking the chunks out keeps the queues from
    // growing through a long run.
    for (auto& r : receivers) {
      while (r.try_take()) {
      }
    }
    // Both rings are emptied before the judgement so that it sees the levels measured up to now.
    user_ring->drain(take(HealthSide::User, user_speech));
    prospect_ring->drain(take(HealthSide::Prospect, prospect_speech));
    const std::int64_t now = steady_ms();
    const HealthTick tick = health.tick(now, false);
    if (tick.correlation) correlations.push_back(*tick.correlation);
    for (const HealthChange& c : tick.changes) {
      // With the prospect's speech heard by then: the echo rule counts speech, not time.
      char item[128];
      std::snprintf(item, sizeof item, R"(%s{"at":%.2f,"prospectSpeech":%.2f,"speaker":"%s","state":"%s"})",
                    changes.empty() ? "" : ",", static_cast<double>(now - start) / 1000.0,
                    static_cast<double>(prospect_speech) / 1000.0, std::string(side_label(c.side)).c_str(),
                    std::string(state_label(c.state)).c_str());
      changes += item;
    }
  }
  // Set before the joins, since a worker whose device keeps working runs until it sees the flag.
  stop->store(true);
  for (auto& w : workers) w.join();
  const auto echo_windows =
      std::count_if(correlations.begin(), correlations.end(), [&](double c) { return c >= rules.echo_correlation; });
  std::printf(R"({"judged":%zu,"correlation":{"p10":%.3f,"median":%.3f,"p90":%.3f,"max":%.3f},"echoWindows":%td,)"
              R"("speechSeconds":{"user":%.1f,"prospect":%.1f},"changes":[%s]})"
              "\n",
              correlations.size(), quantile(correlations, 0.1), quantile(correlations, 0.5),
              quantile(correlations, 0.9), quantile(correlations, 1.0), echo_windows,
              static_cast<double>(user_speech) / 1000.0, static_cast<double>(prospect_speech) / 1000.0,
              changes.c_str());
  return 0;
}
