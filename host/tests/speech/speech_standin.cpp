// The stand-in speech service as a process of its own, for faults that need one: stopped with SIGSTOP,
// killed, or reached through a network namespace whose link goes down.
//
//   speech_standin ADDRESS PORT
//
// Serves WebSocket connections, sends an empty result every 500 ms on the newest one (as the real
// service does while audio flows), and reports on standard output, one line each:
//   listening PORT
//   connection N                 connection N was upgraded
//   first-audio N STAMP          the first 8 bytes (little-endian) of its first binary message
//   audio N COUNT                it has received COUNT binary messages (every 100)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_speech_service.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: speech_standin ADDRESS PORT\n");
    return 2;
  }
  using vocaro::testing::FakeSpeechService;
  FakeSpeechService service({}, {}, /*record_payloads=*/false, std::nullopt,
                            FakeSpeechService::Listen{argv[1], static_cast<unsigned short>(std::atoi(argv[2]))});
  std::printf("listening %u\n", service.port());
  std::fflush(stdout);

  std::size_t upgraded = 0;
  std::vector<bool> first_reported;
  std::vector<std::size_t> hundreds;  // binary messages reported per connection, in hundreds
  auto next_result = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto connections = service.connections();
    first_reported.resize(connections.size(), false);
    hundreds.resize(connections.size(), 0);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      const auto& connection = connections[i];
      if (i >= upgraded && !connection.target.empty()) {
        std::printf("connection %zu\n", i);
        upgraded = i + 1;
      }
      if (!first_reported[i] && connection.first_binary.size() >= 8) {
        std::uint64_t stamp = 0;
        for (int b = 7; b >= 0; --b) stamp = (stamp << 8) | static_cast<unsigned char>(connection.first_binary[b]);
        std::printf("first-audio %zu %llu\n", i, static_cast<unsigned long long>(stamp));
        first_reported[i] = true;
      }
      while (connection.binary_count / 100 > hundreds[i]) {
        ++hundreds[i];
        std::printf("audio %zu %zu\n", i, hundreds[i] * 100);
      }
    }
    std::fflush(stdout);
    if (std::chrono::steady_clock::now() >= next_result) {
      next_result += std::chrono::milliseconds(500);
      service.send_text(R"({"type":"Results","channel":{"alternatives":[{"transcript":""}]},"is_final":false})");
    }
  }
}
