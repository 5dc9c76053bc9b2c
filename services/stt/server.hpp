#pragma once
// vocaro-stt's WebSocket server: the streaming-listen subset the app's speech streams speak. Network
// work runs on the io_context given at construction (one strand per connection); decoding runs on one
// worker thread per connection.

#include <boost/asio/io_context.hpp>
#include <chrono>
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
  // Closed like the hosted service when neither audio nor a KeepAlive arrives for this long.
  std::chrono::milliseconds idle_timeout{10000};
  // Makes a recogniser that ends utterances after the given silence in ms; pocketsphinx by default.
  std::function<Expected<std::unique_ptr<Recognizer>>(int silence_ms)> make_recognizer;
  PocketsphinxModel model;
};

class SpeechServer {
 public:
  SpeechServer(boost::asio::io_context& io, SpeechServerConfig config);
  // Waits for the decoding threads of open connections to end.
  ~SpeechServer();

  // Binds and starts accepting; answers the bound port. Once.
  Expected<unsigned short> listen();
  // Stops accepting and ends every connection's decoding. Any thread.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vocaro::services
