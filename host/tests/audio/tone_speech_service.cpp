// A speech service stand-in for the real-audio test: accepts each WebSocket stream, and once it has
// three seconds of audio answers with a final result naming the loudest test tone and the byte rate,
// e.g. "tone 440 rate 32000". Usage: tone_speech_service <port-file>
// (it listens on an ephemeral loopback port and writes the port number to <port-file>).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr int kRate = 16000;
constexpr int kCandidates[] = {440, 1000};

// Goertzel power of one frequency over signed 16-bit mono samples.
double power_at(const std::vector<std::int16_t>& s, double freq) {
  double k = 2.0 * std::cos(2.0 * M_PI * freq / kRate), s1 = 0, s2 = 0;
  for (std::int16_t x : s) {
    double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

void serve(tcp::socket socket) {
  try {
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    std::vector<std::int16_t> samples;
    std::size_t bytes = 0;
    std::size_t smallest = SIZE_MAX, largest = 0;  // message sizes, the last one (a stop's rest) aside
    std::size_t previous = 0;
    auto first = std::chrono::steady_clock::now();
    bool answered = false;
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer);
      if (ws.got_binary()) {
        if (bytes == 0) first = std::chrono::steady_clock::now();
        auto data = buffer.data();
        const auto* p = static_cast<const std::uint8_t*>(data.data());
        for (std::size_t i = 0; i + 1 < data.size(); i += 2)
          samples.push_back(static_cast<std::int16_t>(p[i] | p[i + 1] << 8));
        bytes += data.size();
        if (previous) {
          smallest = std::min(smallest, previous);
          largest = std::max(largest, previous);
        }
        previous = data.size();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        if (!answered && seconds >= 3.0) {
          int best = kCandidates[0];
          for (int f : kCandidates) {
            if (power_at(samples, f) > power_at(samples, best)) best = f;
          }
          int rate = static_cast<int>(static_cast<double>(bytes) / seconds);
          std::string text = "tone " + std::to_string(best) + " rate " + std::to_string(rate) + " messages " +
                             std::to_string(smallest) + "-" + std::to_string(largest);
          ws.text(true);
          ws.write(asio::buffer(R"({"type":"Results","channel":{"alternatives":[{"transcript":")" + text +
                                R"("}]},"is_final":true,"speech_final":true})"));
          answered = true;
        }
      }
      buffer.consume(buffer.size());
    }
  } catch (...) {
    // the host hung up
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tone_speech_service <port-file>\n");
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::ofstream(argv[1]) << acceptor.local_endpoint().port() << "\n";
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(serve, std::move(socket)).detach();
  }
}
