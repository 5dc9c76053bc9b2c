#pragma once
// The app's own local services: the coach (coaching backend) and the speech service, started from the
// app's install folder when the build's backend is local, watched while the app runs and ended with it.
// Each serves on a loopback socket the app opens once and keeps, so its address is the same for every
// start, and requires this launch's key; the page learns the coach's address and the key from the host
// (command "local_services", event "vo:services").

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/event_emitter.hpp"
#include "core/local_backend.hpp"
#include "local/service_log.hpp"
#include "local/service_machine.hpp"
#include "local/stop_signal.hpp"

namespace vocaro::local {

struct ServicePrograms {
  std::filesystem::path coach;
  std::filesystem::path speech;
};

// Where the services are for the executable at `exe`: {prefix}/lib/vocaro when installed in
// {prefix}/bin, else beside it (where the Windows installer puts them), else the build tree's services/
// folder. When none has them, the installed place, so that the error names the file a package or the
// installer should have put there.
ServicePrograms find_service_programs(const std::filesystem::path& exe);

struct LocalServicesOptions {
  ServicePrograms programs;
  std::filesystem::path log_file;
  // How often a serving service is asked whether it answers, and how long an answer may take; two
  // missed answers in a row and it is ended and started again.
  std::chrono::milliseconds probe_every{2000};
  std::chrono::milliseconds probe_timeout{3000};
};

class LocalServices final : public LocalBackend {
 public:
  explicit LocalServices(LocalServicesOptions options);
  // Ends both services and waits for them, at once whatever they are doing (starting, being checked).
  // Main thread.
  ~LocalServices() override;
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

  // Opens both services' sockets, then starts each on a thread of its own ("vo-svc-speech",
  // "vo-svc-coach"). Main thread, once.
  void start();

  // The coach's origin ("http://127.0.0.1:43817"): its socket's, known from start() on, whether or not
  // the coach serves yet. Waits at most `wait` only when the socket could not be opened yet; "" then.
  // Any thread.
  std::string backend_origin(std::chrono::milliseconds wait) override;

  // What the page is told, as JSON: backendUrl (null until the coach serves), key, the two services'
  // state and detail, and the log file's path. Any thread.
  std::string status_json() override;

  // Sends "vo:services" with the status on every change from now on. Any thread; null stops it.
  void set_emitter(EventEmitter* emitter) override;

  const std::string& key() const { return key_; }

 private:
  struct Service;
  void run(Service& service);
  std::string open_socket(Service& service);
  std::vector<std::string> arguments(const Service& service);
  void publish();
  void note(const std::string& line);

  LocalServicesOptions options_;
  ServiceLog log_;
  const std::string key_;
  const std::string speech_secret_;
  std::unique_ptr<Service> speech_;
  std::unique_ptr<Service> coach_;
  StopSignal stop_;  // raised when the app ends: every wait of the services' threads wakes on it
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;            // under mutex_
  EventEmitter* emitter_ = nullptr;  // under mutex_
};

// A coach someone else started (development, benchmarks): its address as given, no key, always "ready".
class ExternalBackend final : public LocalBackend {
 public:
  explicit ExternalBackend(std::string origin) : origin_(std::move(origin)) {}
  std::string backend_origin(std::chrono::milliseconds) override { return origin_; }
  std::string status_json() override;
  void set_emitter(EventEmitter*) override {}

 private:
  std::string origin_;
};

}  // namespace vocaro::local
