// Host memory over a long speech outage with audio flowing: both sides of a call stream 10 ms chunks
// at the pace of capture to a service that takes every connection and then neither reads nor answers
// (writes stall, the watchdog drops each connection after 20 s, the stream reconnects, forever). The
// process's resident memory is sampled throughout and compared with the audio produced meanwhile,
// which is what an unbounded backlog would have kept.
//
//   speech_outage_bench [MINUTES]        (default 10)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "core/event_emitter.hpp"
#include "fake_speech_service.hpp"
#include "speech/speech_stream.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

struct Counter : vocaro::EventEmitter {
  void emit(std::string_view event, std::string) noexcept override {
    if (event == "vo:stt-reconnecting") reconnects.fetch_add(1);
    if (event == "vo:call-error") gave_up.fetch_add(1);
  }
  std::atomic<int> reconnects{0};
  std::atomic<int> gave_up{0};
};

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
  using vocaro::testing::FakeSpeechService;
  FakeSpeechService service([](int) { return FakeSpeechService::Behaviour::go_silent; }, {}, false);
  vocaro::Runtime runtime;
  Counter events;
  std::atomic<std::uint64_t> dropped_lines{0};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> feeding{true};
  std::atomic<std::uint64_t> produced{0};
  std::vector<vocaro::TaskHandle> tasks;
  std::vector<std::thread> feeders;
  for (const char* label : {"prospect", "user"}) {
    auto [sender, receiver] = vocaro::make_chunk_queue();
    vocaro::StreamOptions options;  // the product's limits
    options.log = [&](std::string_view line) {
      if (line.find("dropped") != std::string_view::npos) dropped_lines.fetch_add(1);
    };
    tasks.push_back(vocaro::start_speech_stream(
        runtime, {label, &events, service.url() + "/v1/listen", "token", std::move(receiver), stop}, options));
    feeders.emplace_back([&, sender = std::move(sender)]() mutable {
      auto next = Clock::now();
      while (feeding) {
        sender.send(vocaro::AudioChunk(320, 0x11));
        produced.fetch_add(320);
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }

  // The first connection is taken and stalls at once: the outage starts with the call.
  std::this_thread::sleep_for(5s);
  const double baseline = resident_mb();
  const std::uint64_t produced_before = produced.load();
  const auto started = Clock::now();
  double peak = baseline;
  std::printf("minute  resident MB  growth MB  reconnects\n");
  for (int second = 1; second <= minutes * 60; ++second) {
    std::this_thread::sleep_until(started + second * 1s);
    double now = resident_mb();
    peak = std::max(peak, now);
    if (second % 60 == 0) {
      std::printf("%6d  %11.1f  %9.2f  %10d\n", second / 60, now, now - baseline, events.reconnects.load());
      std::fflush(stdout);
    }
  }
  const double audio_mb = static_cast<double>(produced.load() - produced_before) / 1e6;
  std::printf("\nbaseline %.1f MB, peak growth %.2f MB over %d minutes of outage\n", baseline, peak - baseline,
              minutes);
  std::printf("audio produced during the outage (both sides): %.1f MB\n", audio_mb);
  std::printf("ratio peak growth / audio produced: %.4f\n", (peak - baseline) / audio_mb);
  std::printf("reconnections: %d, give-ups: %d, drop lines: %llu\n", events.reconnects.load(), events.gave_up.load(),
              static_cast<unsigned long long>(dropped_lines.load()));

  feeding = false;
  for (auto& feeder : feeders) feeder.join();
  for (auto& task : tasks) {
    task.abort();
    task.wait_for(10s);
  }
  return 0;
}
