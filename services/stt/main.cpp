// vocaro-stt: the local streaming speech service (pocketsphinx). See docs/services.md.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <iostream>
#include <thread>
#include <vector>

#include "common/settings.hpp"
#include "stt/server.hpp"

int main(int argc, char** argv) {
  using namespace vocaro::services;
  auto settings = Settings::from_args(argc, argv);
  if (!settings) {
    std::cerr << "vocaro-stt: " << settings.error() << "\n";
    return 2;
  }
  if (settings->has_flag("help")) {
    std::cout << "usage: vocaro-stt [--listen HOST:PORT] [--model-dir DIR] [--idle-timeout-ms N] [--threads N]\n"
                 "See docs/services.md for every setting.\n";
    return 0;
  }
  SpeechServerConfig config;
  auto endpoint = parse_endpoint(settings->get_or("listen", "VOCARO_STT_LISTEN", "127.0.0.1:8081"));
  if (!endpoint) {
    std::cerr << "vocaro-stt: " << endpoint.error() << "\n";
    return 2;
  }
  config.host = endpoint->host;
  config.port = endpoint->port;
  std::string dir = settings->get_or("model-dir", "VOCARO_STT_MODEL_DIR", "/usr/share/pocketsphinx/model/en-us");
  config.model = {dir + "/en-us", dir + "/en-us.lm.bin", dir + "/cmudict-en-us.dict"};
  std::string idle = settings->get_or("idle-timeout-ms", "VOCARO_STT_IDLE_TIMEOUT_MS", "10000");
  int idle_ms = 10000;
  std::from_chars(idle.data(), idle.data() + idle.size(), idle_ms);
  config.idle_timeout = std::chrono::milliseconds(std::max(idle_ms, 100));
  auto secret = load_speech_secret();
  if (!secret) {
    std::cerr << "vocaro-stt: " << secret.error() << "\n";
    return 1;
  }
  config.secret = *secret;

  boost::asio::io_context io;
  auto server = std::make_unique<SpeechServer>(io, config);
  auto port = server->listen();
  if (!port) {
    std::cerr << "vocaro-stt: " << port.error() << "\n";
    return 1;
  }
  log_line("stt", "listening on ws://" + config.host + ":" + std::to_string(*port) + "/v1/listen (model " + dir + ")");
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) {
    server->stop();
    io.stop();
  });
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  server.reset();
  return 0;
}
