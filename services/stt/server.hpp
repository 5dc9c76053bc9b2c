#pragma once
// vocaro-stt's WebSocket server: the streaming-listen subset the app's speech streams speak. Network
// work runs on the io_context given at construction (one strand per connection); decoding runs on one
// worker thread per connection, taking fair turns at the cores.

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
  // A listening socket the app opened and keeps (--listen-fd); -1: bind host:port instead.
  int listen_fd = -1;
  std::string secret;  // checks the tokens the coach signs
  // Started by the app: the key its liveness check (GET /v1/health) carries; empty: no such path.
  std::string launch_key;
  // Closed like the hosted service when neither audio nor a KeepAlive arrives for this long.
  std::chrono::milliseconds idle_timeout{10000};
  // Audio waiting to be decoded, per connection. When decoding runs slower than real time the oldest
  // audio is dropped beyond this, so transcripts stay current and memory stays bounded.
  std::chrono::milliseconds max_pending{5000};
  // Decoders alive at once, about 170 MB each: as many connections decode at once. One desktop call
  // needs two (the seller's side and the prospect's), and a spare lets a reconnect overlap the old stream.
  int max_decoders = 3;
  // A connection beyond them waits this long for one to free, then is refused with 429.
  std::chrono::milliseconds decoder_wait{2000};
  // A decoder nobody has used for this long is freed (and its memory given back).
  std::chrono::milliseconds decoder_idle{60000};
  // Connections open at once with one token (a call uses two; more means a token is being shared).
  int max_connections_per_token = 4;
  // Slices of audio decoded at once, shared fairly among connections; 0: one per core.
  int decode_slots = 0;
  // Makes a recogniser for a stream's audio; pocketsphinx decoders from a shared pool by default.
  std::function<Expected<std::unique_ptr<Recognizer>>(AudioSource)> make_recognizer;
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

  // Binds (or takes over `listen_fd`) and starts accepting; answers the port. Once.
  Expected<unsigned short> listen();
  // Stops accepting and ends every connection's decoding. Any thread.
  void stop();

  // Counters over the server's life, for logs and tests. Any thread.
  struct Stats {
    std::size_t decoding_connections = 0;  // connections whose decoding thread is running
    std::size_t live_decoders = 0;         // of the built-in pool: leased and idle
    std::uint64_t audio_bytes_received = 0;
    std::uint64_t audio_bytes_dropped = 0;
  };
  Stats stats() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vocaro::services
