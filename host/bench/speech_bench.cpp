// Cost of the speech stream layer: the chunk queue on its own, and one stream forwarding ten minutes
// of 16 kHz mono audio in 10 ms chunks to a loopback service as fast as it goes.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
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

// A stream connected to a loopback service, ready for audio: chunks sent from here on are forwarded.
struct ConnectedStream {
  explicit ConnectedStream(vocaro::testing::FakeSpeechService& service) {
    auto [sender_end, receiver] = vocaro::make_chunk_queue();
    sender.emplace(std::move(sender_end));
    vocaro::StreamOptions options;
    options.log = [this](std::string_view line) {
      if (line.ends_with("deepgram socket connected")) connected = true;
      // A burst that cannot go out within the backlog limit is partly dropped as stale; say so.
      if (auto at = line.find(" dropped "); at != std::string_view::npos && line.ends_with("while sending stalled")) {
        dropped += std::stoull(std::string(line.substr(at + 9)));
      }
    };
    task = vocaro::start_speech_stream(
        runtime, {"prospect", &emitter, service.url() + "/v1/listen", "token", std::move(receiver), stop}, options);
    // Chunks sent before the backlog pass would be dropped; probe until one arrives.
    while (!connected) std::this_thread::sleep_for(1ms);
    while (service.binary_bytes() == 0) {
      sender->send(vocaro::AudioChunk(chunk_bytes));
      std::this_thread::sleep_for(1ms);
    }
  }
  ~ConnectedStream() {
    task.abort();
    task.wait_for(10s);
  }

  vocaro::Runtime runtime;
  NullEmitter emitter;
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> dropped{0};
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<vocaro::ChunkSender> sender;
  vocaro::TaskHandle task;
};

void BM_StreamForwardsTenMinutesOfAudio(benchmark::State& state) {
  for (auto _ : state) {
    vocaro::testing::FakeSpeechService service({}, {}, /*record_payloads=*/false);
    ConnectedStream stream(service);
    std::uint64_t target = service.binary_bytes() + ten_minutes_of_chunks * chunk_bytes;

    double runtime_cpu_before = runtime_cpu_seconds(stream.runtime);
    double sender_cpu_before = thread_cpu_seconds();
    auto started = std::chrono::steady_clock::now();
    vocaro::AudioChunk chunk(chunk_bytes, 0x11);
    for (std::size_t i = 0; i < ten_minutes_of_chunks; ++i) stream.sender->send(chunk);
    double sender_cpu = thread_cpu_seconds() - sender_cpu_before;
    while (service.binary_bytes() + stream.dropped < target) std::this_thread::sleep_for(200us);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double runtime_cpu = runtime_cpu_seconds(stream.runtime) - runtime_cpu_before;

    state.SetIterationTime(wall);
    constexpr double audio_seconds = ten_minutes_of_chunks / 100.0;
    state.counters["chunks_per_s"] = ten_minutes_of_chunks / wall;
    state.counters["dropped_stale_bytes"] = static_cast<double>(stream.dropped.load());
    state.counters["runtime_cpu_s"] = runtime_cpu;
    state.counters["stream_cpu_pct_of_realtime"] = 100.0 * runtime_cpu / audio_seconds;
    state.counters["sender_cpu_pct_of_realtime"] = 100.0 * sender_cpu / audio_seconds;
  }
}
BENCHMARK(BM_StreamForwardsTenMinutesOfAudio)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same at the pace of a live call, one chunk every 10 ms: every chunk now wakes the runtime on its
// own, which is what a call really costs.
void BM_StreamPacedLikeALiveCall(benchmark::State& state) {
  const auto chunks = static_cast<std::size_t>(state.range(0)) * 100;
  for (auto _ : state) {
    vocaro::testing::FakeSpeechService service({}, {}, /*record_payloads=*/false);
    ConnectedStream stream(service);
    std::uint64_t target = service.binary_bytes() + chunks * chunk_bytes;
    double runtime_cpu_before = runtime_cpu_seconds(stream.runtime);
    auto started = std::chrono::steady_clock::now();
    vocaro::AudioChunk chunk(chunk_bytes, 0x22);
    for (std::size_t i = 0; i < chunks; ++i) {
      std::this_thread::sleep_until(started + i * 10ms);
      stream.sender->send(chunk);
    }
    while (service.binary_bytes() < target) std::this_thread::sleep_for(1ms);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double runtime_cpu = runtime_cpu_seconds(stream.runtime) - runtime_cpu_before;
    state.SetIterationTime(wall);
    state.counters["stream_cpu_pct_of_realtime"] = 100.0 * runtime_cpu / wall;
    state.counters["cpu_us_per_chunk"] = 1e6 * runtime_cpu / static_cast<double>(chunks);
  }
}
BENCHMARK(BM_StreamPacedLikeALiveCall)->Arg(30)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor under the paced figure: a bare thread that sleeps 10 ms and writes one framed chunk
// (326 bytes) to a loopback TCP socket, with no runtime, queue or WebSocket layer at all.
void BM_LoopbackFloorPaced(benchmark::State& state) {
  const auto chunks = static_cast<std::size_t>(state.range(0)) * 100;
  for (auto _ : state) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int server = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread reader([server] {
      char buffer[4096];
      while (read(server, buffer, sizeof buffer) > 0) {
      }
    });
    char frame[chunk_bytes + 6] = {};
    auto started = std::chrono::steady_clock::now();
    double cpu_before = thread_cpu_seconds();
    for (std::size_t i = 0; i < chunks; ++i) {
      std::this_thread::sleep_until(started + i * 10ms);
      benchmark::DoNotOptimize(send(client, frame, sizeof frame, 0));
    }
    double cpu = thread_cpu_seconds() - cpu_before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    shutdown(client, SHUT_RDWR);
    close(client);
    reader.join();
    close(server);
    close(listener);
    state.SetIterationTime(wall);
    state.counters["cpu_pct_of_realtime"] = 100.0 * cpu / wall;
    state.counters["cpu_us_per_chunk"] = 1e6 * cpu / static_cast<double>(chunks);
  }
}
BENCHMARK(BM_LoopbackFloorPaced)->Arg(30)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
