#pragma once
// vocaro-coach's HTTP server: the four /v1 requests the app makes, with CORS and access rules.
// Every connection is a coroutine on the io_context given at construction; run that io_context on as
// many threads as wanted.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coach/model.hpp"
#include "coach/stt_token.hpp"
#include "common/jwks.hpp"
#include "core/expected.hpp"

namespace vocaro::services {

struct CoachConfig {
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  // A listening socket the app opened and keeps (--listen-fd); -1: bind host:port instead.
  int listen_fd = -1;
  // The app's own page origins and the development server's.
  std::vector<std::string> allowed_origins{"vocaro-app://localhost", "http://vocaro-app.localhost",
                                           "https://vocaro-app.localhost", "http://localhost:1420",
                                           "http://127.0.0.1:1420"};
  // Started by the app: every request but a CORS preflight must carry this launch key (x-vocaro-key).
  std::string launch_key;
  std::string jwt_secret;  // HS256 secret of sign-in tokens
  // The auth project's public keys, for ES256/RS256 sign-in tokens. With neither these nor a secret the
  // coach is in local-only mode (loopback peers only, no token needed).
  std::shared_ptr<const JwkSet> jwks;
  LocalSpeechSettings local_speech;
  DeepgramSettings deepgram;
  ModelConfig model;
  // Requests per client (the signed-in user, else the peer's address): a bucket of `rate_burst` refilled
  // at `rate_per_minute`; a client that empties it gets 429 with Retry-After. 0 per minute: no limit.
  int rate_per_minute = 120;
  int rate_burst = 30;
  // A playbook file laid over the built-in one, reloaded when it changes; empty: the built-in one only.
  std::string playbook_path;
  // Pause between streamed words of a built-in reply; 0 sends them back to back.
  std::chrono::milliseconds word_pace{0};
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

// Whether sign-in tokens are required (a secret or a key set is configured).
inline bool signed_in_mode(const CoachConfig& config) { return !config.jwt_secret.empty() || config.jwks != nullptr; }

class CoachServer {
 public:
  CoachServer(boost::asio::io_context& io, CoachConfig config);
  ~CoachServer();

  // Binds (or takes over `listen_fd`) and starts accepting; answers the port (useful with port 0). Any thread,
  // once.
  Expected<unsigned short> listen();
  // Stops accepting; open connections finish their current request. Any thread.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vocaro::services
