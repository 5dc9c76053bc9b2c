// One side's speech stream as a program of its own, at the product's limits, for fault tests that drive
// it from outside: the Windows build runs under Wine while the Linux fault tests stop, kill or cut off
// the service it talks to.
//
//   speech_probe URL
//
// Feeds the stream 10 ms chunks of 320 bytes whose first 8 bytes hold the time they were captured (the
// probe's steady clock in nanoseconds, little-endian), and reports on standard output, one line each:
//   started STAMP                 the stream is starting
//   log STAMP LINE                a diagnostic line of the stream
//   event STAMP NAME PAYLOAD      an event the stream emitted
//   ended STAMP                   the stream's task has ended
// It ends when the stream does, or when standard input closes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/event_emitter.hpp"
#include "speech/speech_stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t stamp() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

std::mutex output_mutex;

void report(const std::string& kind, const std::string& text) {
  std::lock_guard lock(output_mutex);
  std::string line = kind + " " + std::to_string(stamp());
  if (!text.empty()) line += " " + text;
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

struct Reporter : vocaro::EventEmitter {
  void emit(std::string_view event, std::string payload) noexcept override {
    report("event", std::string(event) + " " + payload);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: speech_probe URL\n");
    return 2;
  }
  vocaro::Runtime runtime;
  Reporter reporter;
  auto [sender, receiver] = vocaro::make_chunk_queue();
  vocaro::StreamOptions options;  // the product's limits
  options.log = [](std::string_view line) { report("log", std::string(line)); };
  auto stop = std::make_shared<std::atomic<bool>>(false);
  report("started", "");
  auto task = vocaro::start_speech_stream(runtime, {"user", &reporter, argv[1], "tok-fault", std::move(receiver), stop},
                                          std::move(options));

  std::atomic<bool> feeding{true};
  std::thread feeder([&feeding, sender = std::move(sender)]() mutable {
    auto next = Clock::now();
    while (feeding) {
      vocaro::AudioChunk chunk(320, 0);
      auto now = stamp();
      for (int b = 0; b < 8; ++b) chunk[b] = static_cast<std::uint8_t>(now >> (8 * b));
      if (!sender.send(std::move(chunk))) return;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });
  // The test ends the probe by closing its input (or by killing it).
  std::thread watcher([&] {
    while (std::fgetc(stdin) != EOF) {
    }
    task.abort();
  });
  watcher.detach();
  while (!task.wait_for(std::chrono::milliseconds(200))) {
  }
  feeding = false;
  feeder.join();
  report("ended", "");
  return 0;
}
