// vocaro-coach: the local coaching backend. Built-in mode needs no keys; see docs/services.md.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <iostream>
#include <thread>
#include <vector>

#include "coach/server.hpp"
#include "common/settings.hpp"

namespace {

using namespace vocaro::services;

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

int to_int(const std::string& text, int fallback) {
  int v = fallback;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc{} && p == text.data() + text.size() ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  auto settings = Settings::from_args(argc, argv);
  if (!settings) {
    std::cerr << "vocaro-coach: " << settings.error() << "\n";
    return 2;
  }
  if (settings->has_flag("help")) {
    std::cout << "usage: vocaro-coach [--listen HOST:PORT] [--stt-url URL] [--allowed-origins A,B] "
                 "[--word-pace-ms N] [--threads N]\nSee docs/services.md for every setting.\n";
    return 0;
  }
  CoachConfig config;
  auto endpoint = parse_endpoint(settings->get_or("listen", "VOCARO_COACH_LISTEN", "127.0.0.1:8080"));
  if (!endpoint) {
    std::cerr << "vocaro-coach: " << endpoint.error() << "\n";
    return 2;
  }
  config.host = endpoint->host;
  config.port = endpoint->port;
  if (auto origins = settings->get("allowed-origins", "VOCARO_ALLOWED_ORIGINS")) config.allowed_origins = split_commas(*origins);
  // Secrets come from the environment only, so they never show in a process listing.
  if (const char* s = std::getenv("SUPABASE_JWT_SECRET"); s && *s) config.jwt_secret = s;
  config.word_pace = std::chrono::milliseconds(to_int(settings->get_or("word-pace-ms", "VOCARO_COACH_WORD_PACE_MS", "0"), 0));
  config.model = ModelConfig{settings->get_or("llm-base-url", "VOCARO_LLM_BASE_URL", ""),
                             std::getenv("VOCARO_LLM_API_KEY") ? std::getenv("VOCARO_LLM_API_KEY") : "",
                             settings->get_or("llm-model", "VOCARO_LLM_MODEL", "")};
  if (const char* k = std::getenv("DEEPGRAM_API_KEY"); k && *k) config.deepgram.api_key = k;
  config.deepgram.grant_url = settings->get_or("deepgram-grant-url", "VOCARO_DEEPGRAM_GRANT_URL", config.deepgram.grant_url);
  config.deepgram.listen_url = settings->get_or("deepgram-listen-url", "VOCARO_DEEPGRAM_LISTEN_URL", config.deepgram.listen_url);
  config.deepgram.model = settings->get_or("deepgram-model", "VOCARO_DEEPGRAM_MODEL", config.deepgram.model);
  int ttl = to_int(settings->get_or("stt-token-ttl", "VOCARO_STT_TOKEN_TTL", "3600"), 3600);
  config.deepgram.ttl = config.local_speech.ttl = std::chrono::seconds(std::clamp(ttl, 30, 3600));
  config.local_speech.listen_url = settings->get_or("stt-url", "VOCARO_STT_URL", config.local_speech.listen_url);
  if (config.deepgram.api_key.empty()) {
    auto secret = load_speech_secret();
    if (!secret) {
      std::cerr << "vocaro-coach: " << secret.error() << "\n";
      return 1;
    }
    config.local_speech.secret = *secret;
  }

  int threads = std::clamp(to_int(settings->get_or("threads", "VOCARO_COACH_THREADS", "2"), 2), 1, 64);
  boost::asio::io_context io(threads);
  CoachServer server(io, config);
  auto port = server.listen();
  if (!port) {
    std::cerr << "vocaro-coach: " << port.error() << "\n";
    return 1;
  }
  log_line("coach", "listening on " + config.host + ":" + std::to_string(*port) + " (" +
                        (config.model.enabled() ? "model " + config.model.model : std::string("built-in")) +
                        "; speech " + (config.deepgram.api_key.empty() ? config.local_speech.listen_url : "deepgram") +
                        "; access " + (config.jwt_secret.empty() ? "local-only" : "signed-in users") + ")");
  if (config.jwt_secret.empty() && !boost::asio::ip::make_address(config.host).is_loopback()) {
    log_line("coach", "local-only mode: requests from other machines are refused");
  }

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) {
    server.stop();
    io.stop();
  });
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return 0;
}
