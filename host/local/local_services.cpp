#include "local/local_services.hpp"

#include <cstdio>

#include "core/json.hpp"
#include "core/thread_name.hpp"
#include "local/child_process.hpp"
#include "local/health_probe.hpp"
#include "local/loopback_listener.hpp"

namespace vocaro::local {
namespace {

using Clock = std::chrono::steady_clock;

// How long a starting service may take to announce its address.
constexpr std::chrono::seconds kReadyWithin{15};

// The port of "VOCARO-READY 127.0.0.1:43817"; nothing for any other line.
std::optional<unsigned short> ready_port(std::string_view line) {
  constexpr std::string_view prefix = "VOCARO-READY 127.0.0.1:";
  if (!line.starts_with(prefix)) return std::nullopt;
  auto digits = line.substr(prefix.size());
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

std::string text_of(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

}  // namespace

struct LocalServices::Service {
  Service(std::string name_, std::filesystem::path program_) : name(std::move(name_)), program(std::move(program_)) {}
  std::string name;  // as the page and the log name it: "coach", "speech"
  std::filesystem::path program;
  ServiceMachine machine;                     // under mutex_
  bool restart = false;                       // under mutex_: end it now and start it again
  std::optional<unsigned short> speech_port;  // under mutex_: coach only, the address it was given
  // The socket every start serves on; set under mutex_ (then only read), kept until the app ends.
  std::unique_ptr<LoopbackListener> listener;
  std::thread thread;
};

ServicePrograms find_service_programs(const std::filesystem::path& exe) {
  const auto dir = exe.parent_path();
  // Named as the app is: "vocaro-coach.exe" beside "vocaro.exe".
  const auto coach = "vocaro-coach" + exe.extension().string(), speech = "vocaro-stt" + exe.extension().string();
  const ServicePrograms installed{dir.parent_path() / "lib/vocaro" / coach, dir.parent_path() / "lib/vocaro" / speech};
  // The build tree's services/ beside host/ (the Windows executable is one folder deeper, in host/win/).
  const auto tree = [&](const std::filesystem::path& root) {
    return ServicePrograms{root / "services/coach" / coach, root / "services/stt" / speech};
  };
  const ServicePrograms candidates[] = {
      installed,
      {dir / coach, dir / speech},
      tree(dir.parent_path()),
      tree(dir.parent_path().parent_path()),
  };
  std::error_code ec;
  for (const auto& c : candidates) {
    if (std::filesystem::exists(c.coach, ec) && std::filesystem::exists(c.speech, ec)) return c;
  }
  // The Windows installer puts everything in the app's one folder.
  return exe.extension().empty() ? installed : candidates[1];
}

LocalServices::LocalServices(LocalServicesOptions options)
    : options_(std::move(options)),
      log_(options_.log_file),
      key_(random_secret()),
      speech_secret_(random_secret()),
      speech_(std::make_unique<Service>("speech", options_.programs.speech)),
      coach_(std::make_unique<Service>("coach", options_.programs.coach)) {}

LocalServices::~LocalServices() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    emitter_ = nullptr;
  }
  stop_.raise();
  changed_.notify_all();
  for (auto* s : {coach_.get(), speech_.get()}) {
    if (s->thread.joinable()) s->thread.join();
  }
}

void LocalServices::start() {
  {
    // Before the window, so the page's security policy can name the coach's address when it loads. One
    // that cannot be opened yet is tried again at each start of its service.
    std::lock_guard lock(mutex_);
    for (auto* s : {speech_.get(), coach_.get()}) (void)open_socket(*s);
  }
  for (auto* s : {speech_.get(), coach_.get()}) {
    s->thread = std::thread([this, s] {
      set_current_thread_name("vo-svc-" + s->name);
      run(*s);
    });
  }
}

void LocalServices::note(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  log_.write(line);
}

std::string LocalServices::open_socket(Service& s) {
  if (s.listener) return {};
  auto opened = LoopbackListener::open();
  if (!opened) return opened.error();
  s.listener = std::move(*opened);
  return {};
}

std::vector<std::string> LocalServices::arguments(const Service& s) {
  std::vector<std::string> args{"--supervised", "--listen-fd",
                                std::to_string(listener_number_in_child(s.listener ? s.listener->handle() : -1))};
  if (&s == coach_.get()) {
    auto port = speech_->listener ? std::optional(speech_->listener->port()) : std::nullopt;
    coach_->speech_port = port;
    coach_->restart = false;
    // Without the speech service the coach still guides onboarding; calls report the speech failure.
    args.push_back("--stt-url");
    args.push_back("ws://127.0.0.1:" + std::to_string(port.value_or(9)) + "/v1/listen");
  }
  return args;
}

void LocalServices::run(Service& s) {
  const std::string program = "vocaro-" + std::string(&s == coach_.get() ? "coach" : "stt");
  for (;;) {
    std::vector<std::string> args;
    std::string reason;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      reason = open_socket(s);
      args = arguments(s);
    }
    changed_.notify_all();
    bool cannot_start = false;
    std::error_code ec;
    if (!reason.empty()) {
      // no socket to serve on yet
    } else if (!std::filesystem::exists(s.program, ec)) {
      reason = "missing file " + text_of(s.program);
    } else {
      auto started = ChildProcess::start({s.program, args, "key " + key_ + "\nspeech " + speech_secret_ + "\n\n",
                                          [this](const std::string& line) { log_.write(line); }, s.listener->handle()});
      if (!started) {
        reason = started.error();
      } else {
        auto child = std::move(*started);
        const auto ready_by = Clock::now() + kReadyWithin;
        auto line = child->read_line(ready_by, stop_);
        // The app ending cuts the wait short: the child's destructor asks it to end. One that let the
        // wait run out is killed below.
        if (!line && stop_.raised() && Clock::now() < ready_by) return;
        auto port = line ? ready_port(*line) : std::nullopt;
        if (!port || *port != s.listener->port()) {
          child->kill();
          auto end = child->wait_end(std::chrono::seconds(5));
          reason = end ? end->text : line ? "an unexpected first line" : line.error();
        } else {
          {
            std::lock_guard lock(mutex_);
            s.machine.ready(Clock::now(), *port);
            // The coach hands out the speech service's address: one it started without must be given it.
            if (&s == speech_.get() && coach_->speech_port != port) coach_->restart = true;
          }
          changed_.notify_all();
          note("[vocaro] " + program + " serving on 127.0.0.1:" + std::to_string(*port) + " (pid " +
               std::to_string(child->id()) + ")");
          publish();
          int missed = 0;
          auto next_probe = Clock::now() + options_.probe_every;
          for (;;) {
            if (auto end = child->wait_end(std::chrono::milliseconds(100))) {
              reason = end->text;
              cannot_start = end->exit_code == kCannotStartExitCode;
              break;
            }
            if (stop_.raised()) return;
            {
              std::lock_guard lock(mutex_);
              if (s.restart) {
                s.restart = false;
                reason = "the speech service has an address now";
                break;
              }
            }
            bool proven = false;
            {
              std::lock_guard lock(mutex_);
              proven = s.machine.serving(Clock::now());
            }
            if (proven) publish();
            if (Clock::now() < next_probe) continue;
            missed = answers_health_check(*port, key_, options_.probe_timeout, stop_) ? 0 : missed + 1;
            if (stop_.raised()) return;
            next_probe = Clock::now() + options_.probe_every;
            if (missed >= 2) {
              reason = "stopped answering";
              child->kill();
              (void)child->wait_end(std::chrono::seconds(5));
              break;
            }
          }
        }
      }
    }
    ServiceMachine::Duration delay;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      delay = s.machine.ended(Clock::now(), reason, cannot_start);
    }
    changed_.notify_all();
    note("[vocaro] " + program + " ended (" + reason + "); starting it again in " + std::to_string(delay.count()) +
         " ms");
    publish();
    const auto next_start = Clock::now() + delay;
    if (s.listener) {
      s.listener->refuse_until(next_start, stop_);
    } else {
      (void)stop_.wait_until(next_start);
    }
  }
}

std::string LocalServices::backend_origin(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return stopping_ || coach_->listener != nullptr; });
  return coach_->listener ? "http://127.0.0.1:" + std::to_string(coach_->listener->port()) : std::string();
}

std::string LocalServices::status_json() {
  std::lock_guard lock(mutex_);
  OrderedJson out;
  auto port = coach_->machine.address_port();
  out["backendUrl"] = port ? Json("http://127.0.0.1:" + std::to_string(*port)) : Json();
  out["key"] = key_;
  for (auto* s : {coach_.get(), speech_.get()}) {
    out[s->name] = OrderedJson{{"state", state_name(s->machine.state())}, {"detail", s->machine.reason()}};
  }
  out["logFile"] = text_of(log_.path());
  return out.dump();
}

void LocalServices::set_emitter(EventEmitter* emitter) {
  std::lock_guard lock(mutex_);
  emitter_ = emitter;
}

void LocalServices::publish() {
  std::string status = status_json();
  std::lock_guard lock(mutex_);
  if (emitter_) emitter_->emit("vo:services", std::move(status));
}

std::string ExternalBackend::status_json() {
  OrderedJson ready{{"state", "ready"}, {"detail", ""}};
  return OrderedJson{{"backendUrl", origin_}, {"key", ""}, {"coach", ready}, {"speech", ready}, {"logFile", ""}}.dump();
}

}  // namespace vocaro::local
