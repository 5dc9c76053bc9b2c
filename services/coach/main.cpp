// vocaro-coach: the local coaching backend. Built-in mode needs no keys; see docs/services.md.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "coach/server.hpp"
#include "common/listen.hpp"
#include "common/settings.hpp"
#include "common/supervised.hpp"

using namespace vocaro::services;

// Start-up runs in a fixed order: settings are read and checked, launch secrets are taken from
// stdin, the socket is opened, and only then is the app told the port. A bad setting or endpoint
// exits with 2; a key file, secret or socket that fails exits with 1.
int main(int argc, char** argv) {
  auto command_line = read_command_line(
      argc, argv, "vocaro-coach",
      "usage: vocaro-coach [--listen HOST:PORT] [--stt-url URL] [--allowed-origins A,B] "
      "[--word-pace-ms N] [--rate-per-minute N] [--rate-burst N] [--threads N] [--playbook FILE]\n"
      "                    [--supervised] [--listen-fd N]   (started by the app: secrets on stdin, its socket\n"
      "                    as descriptor N; see docs/services.md)\n");
  // Without settings the command line has already decided the outcome, so its own exit code is
  // passed on. The pointer below looks into command_line, which has to outlive every read through
  // it.
  if (!command_line.settings) return command_line.exit_code;
  const Settings* settings = &*command_line.settings;
  auto word_pace = settings->get_int("word-pace-ms", "VOCARO_COACH_WORD_PACE_MS", 0, 0, 5000);
  auto ttl = settings->get_int("stt-token-ttl", "VOCARO_STT_TOKEN_TTL", 3600, 30, 3600);
  auto rate = settings->get_int("rate-per-minute", "VOCARO_COACH_RATE_PER_MINUTE", 120, 0, 100000);
  auto burst = settings->get_int("rate-burst", "VOCARO_COACH_RATE_BURST", 30, 1, 100000);
  auto threads_setting = settings->get_int("threads", "VOCARO_COACH_THREADS", 2, 1, 64);
  auto listen_fd = settings->get_int("listen-fd", nullptr, -1, -1, 1 << 20);
  // All six results are checked before any of them is dereferenced; the first bad one is reported
  // and ends the start.
  for (const auto* number : {&word_pace, &ttl, &rate, &burst, &threads_setting, &listen_fd}) {
    if (!*number) {
      std::cerr << "vocaro-coach: " << number->error() << "\n";
      return 2;
    }
  }
  CoachConfig config;
  auto endpoint = parse_endpoint(settings->get_or("listen", "VOCARO_COACH_LISTEN", "127.0.0.1:8080"));
  if (!endpoint) {
    std::cerr << "vocaro-coach: " << endpoint.error() << "\n";
    return 2;
  }
  config.host = endpoint->host;
  config.port = endpoint->port;
  config.listen_fd = *listen_fd;
  if (auto origins = settings->get_list("allowed-origins", "VOCARO_ALLOWED_ORIGINS")) config.allowed_origins = *origins;
  // Secrets come from the environment only, so they never show in a process listing.
  if (const char* s = std::getenv("SUPABASE_JWT_SECRET"); s && *s) config.jwt_secret = s;
  // A key file that is named but cannot be loaded ends the start, so the server never runs without
  // the keys its operator asked for.
  if (auto path = settings->get("jwks-file", "SUPABASE_JWKS_FILE")) {
    auto keys = JwkSet::load(*path);
    if (!keys) {
      std::cerr << "vocaro-coach: " << keys.error() << "\n";
      return 1;
    }
    config.jwks = std::make_shared<const JwkSet>(std::move(*keys));
  }
  config.word_pace = std::chrono::milliseconds(*word_pace);
  config.rate_per_minute = *rate;
  config.rate_burst = *burst;
  // Model mode needs all three values: one empty member makes enabled() false and the log line
  // below says "built-in". The null check on the key matters because a std::string cannot be built
  // from a null pointer.
  config.model = ModelConfig{settings->get_or("llm-base-url", "VOCARO_LLM_BASE_URL", ""),
                             std::getenv("VOCARO_LLM_API_KEY") ? std::getenv("VOCARO_LLM_API_KEY") : "",
                             settings->get_or("llm-model", "VOCARO_LLM_MODEL", "")};
  config.playbook_path = settings->get_or("playbook", "VOCARO_COACH_PLAYBOOK", "");
  if (const char* k = std::getenv("DEEPGRAM_API_KEY"); k && *k) config.deepgram.api_key = k;
  // The current value is passed as the fallback, so an unset option keeps the default that
  // CoachConfig came with.
  config.deepgram.grant_url =
      settings->get_or("deepgram-grant-url", "VOCARO_DEEPGRAM_GRANT_URL", config.deepgram.grant_url);
  config.deepgram.listen_url =
      settings->get_or("deepgram-listen-url", "VOCARO_DEEPGRAM_LISTEN_URL", config.deepgram.listen_url);
  config.deepgram.model = settings->get_or("deepgram-model", "VOCARO_DEEPGRAM_MODEL", config.deepgram.model);
  config.deepgram.ttl = config.local_speech.ttl = std::chrono::seconds(*ttl);
  config.local_speech.listen_url = settings->get_or("stt-url", "VOCARO_STT_URL", config.local_speech.listen_url);
  const bool supervised = settings->has_flag("supervised");
  // The secrets must be read before watch_input takes over stdin further down, as both use the
  // same stream.
  if (supervised) {
    auto secrets = read_launch_secrets(stdin);
    if (!secrets) {
      std::cerr << "vocaro-coach: " << secrets.error() << "\n";
      return 1;
    }
    config.launch_key = secrets->at("key");
    // On Windows the app hands its socket over with the secrets.
    if (auto handed = secrets->find("listener"); handed != secrets->end()) {
      auto fd = open_handed_listener(handed->second);
      if (!fd) {
        std::cerr << "vocaro-coach: " << fd.error() << "\n";
        return 1;
      }
      // A socket handed over with the secrets takes the place of any --listen-fd value.
      config.listen_fd = *fd;
    }
    if (auto speech = secrets->find("speech"); speech != secrets->end()) config.local_speech.secret = speech->second;
  }
  // The speech secret is loaded here only when neither a Deepgram key nor the app's launch secrets
  // supplied a way to reach speech.
  if (config.deepgram.api_key.empty() && config.local_speech.secret.empty()) {
    auto secret = load_speech_secret();
    if (!secret) {
      std::cerr << "vocaro-coach: " << secret.error() << "\n";
      return 1;
    }
    config.local_speech.secret = *secret;
  }

  const int threads = *threads_setting;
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
                        "; access " + (signed_in_mode(config) ? "signed-in users" : "local-only") + ")");
  if (!signed_in_mode(config) && !boost::asio::ip::make_address(config.host).is_loopback()) {
    log_line("coach", "local-only mode: requests from other machines are refused");
  }

  // Built before watch_input starts, since that callback raises SIGTERM: with the set in place the
  // signal is caught and queued for async_wait, where the default action would kill the process
  // without server.stop().
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  if (supervised) {
    announce_ready(config.host, *port);
    // The app closed our input or died: nobody is left to serve.
    watch_input(
        stdin, [](std::string_view) {}, [] { std::raise(SIGTERM); });
  }
  // The pending wait also keeps io.run() from running out of work. Once a signal comes, io.stop()
  // makes run() return on every thread.
  signals.async_wait([&](auto, int) {
    server.stop();
    io.stop();
  });
  std::vector<std::thread> pool;
  // The main thread is one of the workers, so the loop starts at 1: with 2 threads the pool holds
  // one and main runs the other.
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  // The threads use io and the server, both locals here, so they must be joined before main
  // returns and destroys them.
  for (auto& t : pool) t.join();
  return 0;
}
