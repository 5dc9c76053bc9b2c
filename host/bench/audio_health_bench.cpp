// What the call-health instruments cost per second of a live call: both sides' samples through the level
// meter (on the capture threads) and four judgements of the health rules (on the runtime), against the
// capture loop's own chunk work on the same audio as the reference.
//   build/ci/host/bench/audio_health_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/call_health.hpp"
#include "audio/capture_worker.hpp"
#include "audio/level_meter.hpp"

namespace vocaro {
namespace {

// One second of speech-like audio per side, as the 10 ms packets a device delivers.
std::vector<std::vector<std::uint8_t>> one_second(double freq, double phase) {
  std::vector<std::vector<std::uint8_t>> packets(100);
  int n = 0;
  for (auto& p : packets) {
    for (int i = 0; i < 160; ++i, ++n) {
      double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * n / 16000.0 + phase);  // syllables
      auto s = static_cast<std::int16_t>(8000 * envelope * std::sin(2 * M_PI * freq * n / 16000.0));
      p.push_back(static_cast<std::uint8_t>(s & 0xff));
      p.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
    }
  }
  return packets;
}

// The instruments: every sample of both sides through a meter, bins drained, four health ticks.
void BM_CallHealthPerCallSecond(benchmark::State& state) {
  const auto user = one_second(180, 0), prospect = one_second(220, 1.3);
  auto user_ring = std::make_shared<EnvelopeRing>(), prospect_ring = std::make_shared<EnvelopeRing>();
  LevelMeter user_meter(user_ring), prospect_meter(prospect_ring);
  CallHealth health({}, 0);
  std::int64_t t = 0;
  for (auto _ : state) {
    for (int q = 0; q < 4; ++q) {
      for (int i = q * 25; i < (q + 1) * 25; ++i) {
        t += 10;
        user_meter.observe(user[static_cast<std::size_t>(i)], t);
        prospect_meter.observe(prospect[static_cast<std::size_t>(i)], t);
      }
      user_ring->drain([&](const EnvelopeBin& b) { health.add(HealthSide::User, b); });
      prospect_ring->drain([&](const EnvelopeBin& b) { health.add(HealthSide::Prospect, b); });
      benchmark::DoNotOptimize(health.tick(t, false));
    }
  }
  // CPU per second of call = the share of one core it takes.
  state.counters["percent_of_one_core"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CallHealthPerCallSecond)->Unit(benchmark::kMicrosecond);

// The reference: what the two capture loops already do with the same second of packets.
void BM_CaptureChunksPerCallSecond(benchmark::State& state) {
  const auto user = one_second(180, 0), prospect = one_second(220, 1.3);
  CaptureBuffer user_buffer("user"), prospect_buffer("prospect");
  for (auto _ : state) {
    for (std::size_t i = 0; i < 100; ++i) {
      user_buffer.append(user[i], false);
      benchmark::DoNotOptimize(user_buffer.take_chunk());
      prospect_buffer.append(prospect[i], false);
      benchmark::DoNotOptimize(prospect_buffer.take_chunk());
    }
  }
  state.counters["percent_of_one_core"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CaptureChunksPerCallSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vocaro

BENCHMARK_MAIN();
