// vocaro-stt: the local streaming speech service (pocketsphinx). See docs/services.md.

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/listen.hpp"
#include "common/process.hpp"
#include "common/settings.hpp"
#include "common/supervised.hpp"
#include "stt/server.hpp"

namespace {

// A data file the build leaves beside the executable, or in the installed data folder ({prefix}/share/vocaro
// beside {prefix}/lib/vocaro); empty when neither has it.
std::string default_data_file(const char* name) {
  std::error_code error;
  const auto dir = vocaro::services::executable_dir();
  if (dir.empty()) return {};
  for (const auto& candidate : {dir / name, dir.parent_path().parent_path() / "share/vocaro" / name}) {
    if (std::filesystem::exists(candidate, error)) return candidate.string();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vocaro::services;
  auto command_line = read_command_line(argc, argv, "vocaro-stt",
                                        "usage: vocaro-stt [--listen HOST:PORT] [--model-dir DIR] [--domain-lm "
                                        "FILE|none] [--telephone-mllr FILE|none]\n"
                                        "                  [--idle-timeout-ms N] [--max-pending-ms N]\n"
                                        "                  [--threads N] [--decoders N] [--connections-per-token N] "
                                        "[--supervised] [--listen-fd N]\n");
  if (!command_line.settings) return command_line.exit_code;
  const Settings* settings = &*command_line.settings;
  auto idle_ms = settings->get_int("idle-timeout-ms", "VOCARO_STT_IDLE_TIMEOUT_MS", 10000, 100, 3600000);
  auto pending_ms = settings->get_int("max-pending-ms", "VOCARO_STT_MAX_PENDING_MS", 5000, 500, 600000);
  auto threads = settings->get_int("threads", "VOCARO_STT_THREADS", 2, 1, 64);
  // About 170 MB each: never more than half the machine's memory holds.
  const auto memory = physical_memory_bytes();
  const int memory_cap =
      memory > 0 ? static_cast<int>(std::clamp<long long>(static_cast<long long>(memory / 2 / (170ULL << 20)), 1, 64))
                 : 64;
  auto decoders = settings->get_int("decoders", "VOCARO_STT_DECODERS", 3, 1, memory_cap);
  auto per_token = settings->get_int("connections-per-token", "VOCARO_STT_CONNECTIONS_PER_TOKEN", 4, 1, 64);
  auto listen_fd = settings->get_int("listen-fd", nullptr, -1, -1, 1 << 20);
  for (const auto* number : {&idle_ms, &pending_ms, &threads, &decoders, &per_token, &listen_fd}) {
    if (!*number) {
      std::cerr << "vocaro-stt: " << number->error() << "\n";
      return 2;
    }
  }
  SpeechServerConfig config;
  auto endpoint = parse_endpoint(settings->get_or("listen", "VOCARO_STT_LISTEN", "127.0.0.1:8081"));
  if (!endpoint) {
    std::cerr << "vocaro-stt: " << endpoint.error() << "\n";
    return 2;
  }
  config.host = endpoint->host;
  config.port = endpoint->port;
  config.listen_fd = *listen_fd;
  std::string dir = settings->get_or("model-dir", "VOCARO_STT_MODEL_DIR", default_model_dir().string());
  config.model.hmm = dir + "/en-us";
  config.model.lm = dir + "/en-us.lm.bin";
  config.model.dict = dir + "/cmudict-en-us.dict";
  // A model of cold-call language mixed with the general one (services/stt/lm/): the one built next to
  // the executable unless another is given; "none" decodes with the general model alone.
  std::string domain_lm = settings->get_or("domain-lm", "VOCARO_STT_DOMAIN_LM", default_data_file("cold-call.arpa"));
  config.model.domain_lm = domain_lm == "none" ? "" : domain_lm;
  // The acoustic model's adaptation to telephone audio (services/stt/am/), for the streams of the
  // prospect's side; "none" hears them as the microphone's.
  std::string telephone =
      settings->get_or("telephone-mllr", "VOCARO_STT_TELEPHONE_MLLR", default_data_file("telephone.mllr"));
  config.model.telephone_mllr = telephone == "none" ? "" : telephone;
  config.idle_timeout = std::chrono::milliseconds(*idle_ms);
  config.max_pending = std::chrono::milliseconds(*pending_ms);
  config.max_decoders = *decoders;
  config.max_connections_per_token = *per_token;
  const bool supervised = settings->has_flag("supervised");
  if (supervised) {
    auto secrets = read_launch_secrets(stdin);
    if (!secrets) {
      std::cerr << "vocaro-stt: " << secrets.error() << "\n";
      return 1;
    }
    auto speech = secrets->find("speech");
    if (speech == secrets->end()) {
      std::cerr << "vocaro-stt: launch secrets: no speech secret\n";
      return 1;
    }
    config.launch_key = secrets->at("key");
    // On Windows the app hands its socket over with the secrets.
    if (auto handed = secrets->find("listener"); handed != secrets->end()) {
      auto fd = open_handed_listener(handed->second);
      if (!fd) {
        std::cerr << "vocaro-stt: " << fd.error() << "\n";
        return 1;
      }
      config.listen_fd = *fd;
    }
    config.secret = speech->second;
  } else {
    auto secret = load_speech_secret();
    if (!secret) {
      std::cerr << "vocaro-stt: " << secret.error() << "\n";
      return 1;
    }
    config.secret = *secret;
  }

  boost::asio::io_context io(*threads);
  auto server = std::make_unique<SpeechServer>(io, config);
  auto port = server->listen();
  if (!port) {
    std::cerr << "vocaro-stt: " << port.error() << "\n";
    return 1;
  }
  log_line("stt", "listening on ws://" + config.host + ":" + std::to_string(*port) + "/v1/listen (model " + dir +
                      (config.model.domain_lm.empty() ? "" : ", mixed with " + config.model.domain_lm) +
                      (config.model.telephone_mllr.empty() ? "" : ", telephone audio " + config.model.telephone_mllr) +
                      ")");
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) {
    server->stop();
    io.stop();
  });
  struct {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
  } warm_up_stop;
  std::thread warm_up;
  if (supervised) {
    announce_ready(config.host, *port);
    // The model loads after the ready line, so the app's coach can start meanwhile; a model that cannot
    // load ends the service with its reason, which the app reports.
    warm_up = std::thread([server = server.get(), &stopping = warm_up_stop] {
      // Later: the app is opening its window meanwhile, and that must not wait for a model no call needs
      // yet; a call started sooner loads its own. Not at a lower priority, though: the loading holds the
      // lock a call's own loading waits for.
      {
        std::unique_lock lock(stopping.mutex);
        if (stopping.cv.wait_for(lock, std::chrono::seconds(5), [&] { return stopping.stop; })) return;
      }
      if (auto warm = server->warm_up(); !warm) {
        log_line("stt", "couldn't load the speech model: " + warm.error());
        std::_Exit(kCannotStartExitCode);
      }
    });
    watch_input(
        stdin, [](std::string_view) {}, [] { std::raise(SIGTERM); });
  }
  // Network threads only: each connection decodes on a thread of its own.
  std::vector<std::thread> pool;
  for (int i = 1; i < *threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  {
    std::lock_guard lock(warm_up_stop.mutex);
    warm_up_stop.stop = true;
  }
  warm_up_stop.cv.notify_all();
  if (warm_up.joinable()) warm_up.join();
  server.reset();
  return 0;
}
