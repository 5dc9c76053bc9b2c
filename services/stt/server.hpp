#pragma once
// vocaro-stt's WebSocket server: the streaming-listen subset the app's speech streams speak. Network
// work runs on the io_context given at construction (one strand per connection); decoding runs on one
// worker thread per connection.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/expected.hpp"
#include "stt/recognizer.hpp"

namespace vocaro::services {

struct SpeechServerConfig {
  std::string host = "127.0.0.1";
  unsigned short port = 8081;
  std::string secret;  // checks the tokens the coach signs
  // Started by the app: the key its liveness check (GET /v1/health) carries; empty: no such path.
  std::string launch_key;
  // Closed like the hosted service when neither audio nor a KeepAlive arrives for this long.
  std::chrono::milliseconds idle_timeout{10000};
  // Audio waiting to be decoded, per connection. When decoding runs slower than real time the oldest
  // audio is dropped beyond this, so transcripts stay current and memory stays bounded.
  std::chrono::milliseconds max_pending{5000};
  // Makes a recogniser that ends utterances after the given silence in ms; pocketsphinx by default.
  std::function<Expected<std::unique_ptr<Recognizer>>(int silence_ms)> make_recognizer;
  PocketsphinxModel model;
};

class SpeechServer {
 public:
  SpeechServer(boost::asio::io_context& io, SpeechServerConfig config);
  // Waits for the decoding threads of open connections to end.
  ~SpeechServer();

  // Loads one decoder into the pool, so a model that cannot load is known before the first call (and the
  // first call does not wait for it). Any thread.
  Status warm_up();

  // Binds and starts accepting; answers the bound port. Once.
  Expected<unsigned short> listen();
  // Stops accepting and ends every connection's decoding. Any thread.
  void stop();

  // Counters over the server's life, for logs and tests. Any thread.
  struct Stats {
    std::size_t decoding_connections = 0;  // connections whose decoding thread is running
    std::uint64_t audio_bytes_received = 0;
    std::uint64_t audio_bytes_dropped = 0;
  };
  Stats stats() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vocaro::services
