#pragma once
// vocaro-coach's HTTP server: the four /v1 requests the app makes, with CORS and access rules.
// Every connection is a coroutine on the io_context given at construction; run that io_context on as
// many threads as wanted.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coach/model.hpp"
#include "coach/stt_token.hpp"
#include "core/expected.hpp"

namespace vocaro::services {

struct CoachConfig {
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  // The app's own page origins and the development server's.
  std::vector<std::string> allowed_origins{"vocaro-app://localhost", "http://vocaro-app.localhost",
                                           "https://vocaro-app.localhost", "http://localhost:1420",
                                           "http://127.0.0.1:1420"};
  std::string jwt_secret;  // empty: local-only mode (loopback peers only, no token needed)
  LocalSpeechSettings local_speech;
  DeepgramSettings deepgram;
  ModelConfig model;
  // Pause between streamed words of a built-in reply; 0 sends them back to back.
  std::chrono::milliseconds word_pace{0};
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

class CoachServer {
 public:
  CoachServer(boost::asio::io_context& io, CoachConfig config);
  ~CoachServer();

  // Binds and starts accepting; answers the bound port (useful with port 0). Any thread, once.
  Expected<unsigned short> listen();
  // Stops accepting; open connections finish their current request. Any thread.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vocaro::services
