// Cost of the speech stream layer: the chunk queue on its own, and one stream forwarding ten minutes
// of 16 kHz mono audio in 10 ms chunks to a loopback service as fast as it goes.

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "core/event_emitter.hpp"
#include "fake_speech_service.hpp"
#include "speech/chunk_queue.hpp"
#include "speech/speech_stream.hpp"

namespace {

using namespace std::chrono_literals;
constexpr std::size_t chunk_bytes = 320;  // 10 ms of 16 kHz 16-bit mono
constexpr std::size_t ten_minutes_of_chunks = 60'000;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double runtime_cpu_seconds(vocaro::Runtime& runtime) {
  std::promise<double> cpu;
  boost::asio::post(runtime.executor(), [&] { cpu.set_value(thread_cpu_seconds()); });
  return cpu.get_future().get();
}

struct NullEmitter : vocaro::EventEmitter {
  void emit(std::string_view, std::string) noexcept override {}
};

void BM_ChunkQueueSendTake(benchmark::State& state) {
  auto [sender, receiver] = vocaro::make_chunk_queue();
  vocaro::AudioChunk chunk(chunk_bytes);
  for (auto _ : state) {
    sender.send(chunk);
    benchmark::DoNotOptimize(receiver.try_take());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChunkQueueSendTake);

void BM_StreamForwardsTenMinutesOfAudio(benchmark::State& state) {
  for (auto _ : state) {
    vocaro::testing::FakeSpeechService service({}, {}, /*record_payloads=*/false);
    vocaro::Runtime runtime;
    NullEmitter emitter;
    auto [sender, receiver] = vocaro::make_chunk_queue();
    std::atomic<bool> connected{false};
    vocaro::StreamOptions options;
    options.log = [&](std::string_view line) {
      if (line.ends_with("deepgram socket connected")) connected = true;
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto task = vocaro::start_speech_stream(
        runtime, {"prospect", &emitter, service.url() + "/v1/listen", "token", std::move(receiver), stop}, options);

    // Chunks sent before the backlog pass would be dropped; probe until one arrives.
    while (!connected) std::this_thread::sleep_for(1ms);
    while (service.binary_bytes() == 0) {
      sender.send(vocaro::AudioChunk(chunk_bytes));
      std::this_thread::sleep_for(1ms);
    }
    std::uint64_t target = service.binary_bytes() + ten_minutes_of_chunks * chunk_bytes;

    double runtime_cpu_before = runtime_cpu_seconds(runtime);
    double sender_cpu_before = thread_cpu_seconds();
    auto started = std::chrono::steady_clock::now();
    vocaro::AudioChunk chunk(chunk_bytes, 0x11);
    for (std::size_t i = 0; i < ten_minutes_of_chunks; ++i) sender.send(chunk);
    double sender_cpu = thread_cpu_seconds() - sender_cpu_before;
    while (service.binary_bytes() < target) std::this_thread::sleep_for(200us);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double runtime_cpu = runtime_cpu_seconds(runtime) - runtime_cpu_before;

    state.SetIterationTime(wall);
    constexpr double audio_seconds = ten_minutes_of_chunks / 100.0;
    state.counters["chunks_per_s"] = ten_minutes_of_chunks / wall;
    state.counters["runtime_cpu_s"] = runtime_cpu;
    state.counters["stream_cpu_pct_of_realtime"] = 100.0 * runtime_cpu / audio_seconds;
    state.counters["sender_cpu_pct_of_realtime"] = 100.0 * sender_cpu / audio_seconds;
    task.abort();
    task.wait_for(10s);
  }
}
BENCHMARK(BM_StreamForwardsTenMinutesOfAudio)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
