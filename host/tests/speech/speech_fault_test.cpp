// Real faults at the product's own limits: a service that never answers, a network link that goes
// down mid-call, a service process stopped or killed. Each case takes tens of seconds to a few
// minutes of mostly waiting, so scripts/tests.d/speech-faults.sh runs them side by side.
//
// The stream runs in this process (the Beast driver), or, when VOCARO_SPEECH_PROBE names a command
// (the Windows speech_probe.exe under Wine: the WinHTTP driver), in that program, whose report lines
// stand in for the log and the events.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/event_emitter.hpp"
#include "speech/speech_stream.hpp"

namespace vocaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::uint64_t stamp_of(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Lines of text with the time each arrived, and a way to wait for one.
class Journal {
 public:
  struct Entry {
    Clock::time_point at;  // when it reached this process
    std::string text;
    std::uint64_t stamp;  // when it happened, on the stream's own clock (see stamp_of)
  };
  void add(std::string text) { add(std::move(text), stamp_of(Clock::now())); }
  void add(std::string text, std::uint64_t stamp) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back({Clock::now(), std::move(text), stamp});
    }
    changed_.notify_all();
  }
  // The `nth` (from 1) entry starting with `prefix`, waiting up to `timeout` for it.
  std::optional<Entry> wait(const std::string& prefix, std::size_t nth = 1, Clock::duration timeout = 60s) {
    std::unique_lock lock(mutex_);
    std::optional<Entry> found;
    changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& e : entries_) {
        if (e.text.starts_with(prefix) && ++seen == nth) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> containing(const std::string& part) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& e : entries_) {
      if (e.text.find(part) != std::string::npos) found.push_back(e.text);
    }
    return found;
  }
  std::string dump() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& e : entries_) all += "  " + e.text + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// The stand-in service as its own process (optionally inside a network namespace), its report lines
// collected as they come.
class ServiceProcess {
 public:
  ServiceProcess(const std::string& namespace_name, const std::string& address) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (namespace_name.empty()) {
        execl(VOCARO_SPEECH_STANDIN, VOCARO_SPEECH_STANDIN, address.c_str(), "0", nullptr);
      } else {
        execlp("ip", "ip", "netns", "exec", namespace_name.c_str(), VOCARO_SPEECH_STANDIN, address.c_str(), "0",
               nullptr);
      }
      _exit(127);
    }
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      FILE* stream = fdopen(fd, "r");
      char line[256];
      while (std::fgets(line, sizeof line, stream) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.add(text);
      }
      std::fclose(stream);
    });
    auto listening = lines.wait("listening ", 1, 30s);
    if (!listening) throw std::runtime_error("the stand-in service did not start");
    port = listening->text.substr(std::string("listening ").size());
  }
  ~ServiceProcess() {
    signal(SIGCONT);
    signal(SIGKILL);
    reader_.join();
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  void signal(int number) {
    if (!reaped_) ::kill(pid_, number);
    if (number == SIGKILL && !reaped_) {
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
    }
  }

  // The `nth` connection that received audio, and the capture time stamped in its first chunk.
  struct FirstAudio {
    std::string connection;
    std::uint64_t captured;  // on the stream's clock
  };
  std::optional<FirstAudio> first_audio(std::size_t nth, Clock::duration timeout = 60s) {
    auto line = lines.wait("first-audio ", nth, timeout);
    if (!line) return std::nullopt;
    std::istringstream in(line->text.substr(std::string("first-audio ").size()));
    FirstAudio found;
    in >> found.connection >> found.captured;
    return found;
  }

  Journal lines;
  std::string port;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::thread reader_;
};

// A network namespace reached over a veth pair, names and addresses unique to this process.
class NetworkNamespace {
 public:
  NetworkNamespace() {
    const auto pid = static_cast<unsigned>(getpid());
    name = "vosf" + std::to_string(pid);
    host_side_ = "vosfh" + std::to_string(pid);
    far_side_ = "vosfs" + std::to_string(pid);
    std::string net = "10.231." + std::to_string((pid >> 6) & 255) + ".";
    unsigned base = (pid & 63) << 2;
    std::string host_address = net + std::to_string(base + 1);
    far_address = net + std::to_string(base + 2);
    ok_ = run_quietly("ip netns add " + name) &&
          run_quietly("ip link add " + host_side_ + " type veth peer name " + far_side_) &&
          run_quietly("ip link set " + far_side_ + " netns " + name) &&
          run_quietly("ip addr add " + host_address + "/30 dev " + host_side_) &&
          run_quietly("ip link set " + host_side_ + " up") &&
          run_quietly("ip netns exec " + name + " ip addr add " + far_address + "/30 dev " + far_side_) &&
          run_quietly("ip netns exec " + name + " ip link set " + far_side_ + " up") &&
          run_quietly("ip netns exec " + name + " ip link set lo up");
  }
  ~NetworkNamespace() {
    run_quietly("ip netns del " + name);
    run_quietly("ip link del " + host_side_);
  }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool ok() const { return ok_; }
  // The fault: the far end drops everything silently, no reset and no acknowledgement.
  void set_far_end(bool up) {
    ASSERT_TRUE(run_quietly("ip netns exec " + name + " ip link set " + far_side_ + (up ? " up" : " down")));
  }

  std::string name;
  std::string far_address;

 private:
  std::string host_side_;
  std::string far_side_;
  bool ok_ = false;
};

// A listener that accepts every connection and never answers: a captive portal, a stuck proxy.
class BlackHole {
 public:
  BlackHole() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        held_.push_back(std::move(socket));
        accepted.fetch_add(1);
      }
    });
  }
  ~BlackHole() {
    // Wakes the blocking accept; the socket is closed once its thread has gone.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/listen";
  }
  std::atomic<int> accepted{0};

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<boost::asio::ip::tcp::socket> held_;
  std::thread thread_;
};

class SpeechFaultTest : public ::testing::Test {
 protected:
  struct Recorder : EventEmitter {
    explicit Recorder(Journal& journal) : events(journal) {}
    void emit(std::string_view event, std::string payload) noexcept override {
      events.add(std::string(event) + " " + payload);
    }
    Journal& events;
  };

  void TearDown() override {
    if (probe_pid_ > 0) {
      stop_probe();
    } else {
      task_.abort();
      EXPECT_TRUE(task_.wait_for(30s));
    }
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
    if (HasFailure()) std::cerr << "log:\n" << log_.dump() << "events:\n" << events_.dump();
  }

  // The command of the stream's own program, when it runs in one.
  static std::vector<std::string> probe_command() {
    std::vector<std::string> words;
    if (const char* command = std::getenv("VOCARO_SPEECH_PROBE")) {
      std::istringstream in(command);
      for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
  }
  static bool in_probe() { return !probe_command().empty(); }

  // How the driver words a connection refused at the TCP level.
  static std::string refused_error() {
    return in_probe() ? "connect: could not connect to the server (12029)" : "connect: Connection refused";
  }

  // The user's side of a call at the product's limits, its audio flowing in 10 ms chunks whose first
  // bytes hold the time they were captured.
  void start(const std::string& address) {
    if (in_probe()) {
      start_probe(address);
      return;
    }
    auto [sender, receiver] = make_chunk_queue();
    StreamOptions options;  // the product's limits
    options.log = [this](std::string_view line) { log_.add(std::string(line)); };
    started_ = Clock::now();
    task_ = start_speech_stream(runtime_, {"user", &emitter_, address, "tok-fault", std::move(receiver), stop_},
                                std::move(options));
    feeder_ = std::thread([this, sender = std::move(sender)]() mutable {
      auto next = Clock::now();
      while (feeding_) {
        AudioChunk chunk(320, 0);
        auto stamp = stamp_of(Clock::now());
        for (int b = 0; b < 8; ++b) chunk[b] = static_cast<std::uint8_t>(stamp >> (8 * b));
        if (!sender.send(std::move(chunk))) return;
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }

  // The same side in the probe program, which feeds itself; its report lines become the log and events.
  void start_probe(const std::string& address) {
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    auto words = probe_command();
    words.push_back(address);
    probe_pid_ = fork();
    if (probe_pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    probe_input_ = in[1];
    probe_reader_ = std::thread([this, fd = out[0]] {
      FILE* stream = fdopen(fd, "r");
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, stream) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string kind;
        std::uint64_t stamp = 0;
        fields >> kind >> stamp;
        std::string rest;
        std::getline(fields >> std::ws, rest);
        if (kind == "log") {
          log_.add(rest, stamp);
        } else if (kind == "event") {
          events_.add(rest, stamp);
        } else {
          status_.add(kind, stamp);
        }
      }
      std::fclose(stream);
    });
    // Wine takes a moment to start the program: the call starts when the stream does.
    auto started = status_.wait("started", 1, 120s);
    ASSERT_TRUE(started) << "the probe did not start";
    started_ = started->at;
  }

  void stop_probe() {
    close(probe_input_);
    if (!status_.wait("ended", 1, 30s)) ADD_FAILURE() << "the probe did not end";
    ::kill(probe_pid_, SIGKILL);
    waitpid(probe_pid_, nullptr, 0);
    probe_reader_.join();
    probe_pid_ = -1;
  }

  // The stream's task has ended on its own within `timeout`.
  bool stream_ended(Clock::duration timeout) {
    if (probe_pid_ > 0) return status_.wait("ended", 1, timeout).has_value();
    return task_.wait_for(timeout);
  }

  // Streams until the connection has been up long enough to count as stable.
  void stream_for_a_while(ServiceProcess& service) {
    ASSERT_TRUE(log_.wait("[vo-diag] user deepgram socket connected"));
    ASSERT_TRUE(service.lines.wait("audio 0 100"));
    std::this_thread::sleep_for(11s);
    ASSERT_TRUE(service.lines.wait("audio 0 1000", 1, 30s));
    ASSERT_TRUE(log_.containing("reconnecting").empty());
  }

  // The first reconnection event after `fault`, and how long after it came.
  double seconds_to_reconnecting(Clock::time_point fault, Clock::duration timeout = 90s) {
    auto event = events_.wait("vo:stt-reconnecting \"user\"", 1, timeout);
    if (!event) {
      ADD_FAILURE() << "no vo:stt-reconnecting";
      return 1e9;
    }
    return seconds(event->at - fault);
  }

  // After a reconnection, the new connection's first audio was captured after it opened.
  void expect_fresh_audio_after_reconnecting(ServiceProcess& service) {
    auto reopened = log_.wait("[vo-diag] user deepgram socket connected", 2, 90s);
    ASSERT_TRUE(reopened) << "no reconnection";
    auto first = service.first_audio(2);
    ASSERT_TRUE(first) << "no audio on the new connection";
    // A chunk from the outage would be seconds old; one caught at the very moment of opening is not.
    const std::uint64_t half_second = 500'000'000;
    EXPECT_GT(first->captured + half_second, reopened->stamp)
        << "audio " << static_cast<double>(reopened->stamp - first->captured) / 1e9 << " s old was sent";
    EXPECT_FALSE(log_.containing("backlog bytes on reconnect").empty());
    EXPECT_TRUE(service.lines.wait("audio " + first->connection + " 100", 1, 30s)) << "audio did not resume";
  }

  void expect_gave_up(const std::string& last_error) {
    auto gave_up = events_.wait("vo:call-error", 1, 1s);
    ASSERT_TRUE(gave_up);
    EXPECT_EQ(gave_up->text,
              "vo:call-error \"We lost the user audio and couldn't reconnect. Please end the call and start again.\"");
    EXPECT_EQ(log_.containing("[stt]"),
              std::vector<std::string>{"[stt] user stream gave up after reconnects: " + last_error});
    EXPECT_TRUE(stream_ended(10s));
  }

  std::vector<std::string> reconnect_lines() { return log_.containing("reconnecting in"); }

  Journal log_;
  Journal events_;
  Journal status_;  // the probe's own lines
  pid_t probe_pid_ = -1;
  int probe_input_ = -1;
  std::thread probe_reader_;
  Runtime runtime_;
  Recorder emitter_{events_};
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  TaskHandle task_;
  Clock::time_point started_;
  std::atomic<bool> feeding_{true};
  std::thread feeder_;
};

const std::vector<std::string> reconnects_after_stable = {
    "[vo-diag] user reconnecting in 250ms (attempt 0)", "[vo-diag] user reconnecting in 500ms (attempt 1)",
    "[vo-diag] user reconnecting in 1s (attempt 2)",    "[vo-diag] user reconnecting in 2s (attempt 3)",
    "[vo-diag] user reconnecting in 4s (attempt 4)",    "[vo-diag] user reconnecting in 5s (attempt 5)",
    "[vo-diag] user reconnecting in 5s (attempt 6)",    "[vo-diag] user reconnecting in 5s (attempt 7)"};

TEST_F(SpeechFaultTest, ServiceThatNeverAnswersGivesUpAfterEightAttemptsOfTenSeconds) {
  BlackHole hole;
  start(hole.url());
  EXPECT_NEAR(seconds_to_reconnecting(started_), 10.0, 3.0);
  ASSERT_TRUE(events_.wait("vo:call-error", 1, 180s));
  // Eight attempts of 10 s each, and the waits between them: 250 ms + 500 ms + 1 + 2 + 4 + 5 + 5 s.
  double gave_up_after = seconds(events_.wait("vo:call-error")->at - started_);
  EXPECT_GE(gave_up_after, 97.75);
  EXPECT_LT(gave_up_after, 97.75 + 10.0);
  EXPECT_EQ(hole.accepted.load(), 8);
  EXPECT_EQ(log_.containing("error: websocket handshake: timed out after 10s").size(), 8u);
  EXPECT_EQ(reconnect_lines(),
            (std::vector<std::string>{
                "[vo-diag] user reconnecting in 250ms (attempt 1)", "[vo-diag] user reconnecting in 500ms (attempt 2)",
                "[vo-diag] user reconnecting in 1s (attempt 3)", "[vo-diag] user reconnecting in 2s (attempt 4)",
                "[vo-diag] user reconnecting in 4s (attempt 5)", "[vo-diag] user reconnecting in 5s (attempt 6)",
                "[vo-diag] user reconnecting in 5s (attempt 7)"}));
  expect_gave_up("websocket handshake: timed out after 10s");
}

class LinkFaultTest : public SpeechFaultTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace and a veth pair";
    network_.emplace();
    if (!network_->ok()) GTEST_SKIP() << "cannot create a network namespace here (ip netns / veth unavailable)";
    service_.emplace(network_->name, "0.0.0.0");
    start("ws://" + network_->far_address + ":" + service_->port + "/v1/listen");
  }
  void TearDown() override {
    SpeechFaultTest::TearDown();
    service_.reset();
    network_.reset();
  }
  std::optional<NetworkNamespace> network_;
  std::optional<ServiceProcess> service_;
};

TEST_F(LinkFaultTest, LinkThatDiesMidCallIsDetectedWithinTwentySecondsAndRecoversWithoutStaleAudio) {
  stream_for_a_while(*service_);
  auto fault = Clock::now();
  network_->set_far_end(false);
  double detected = seconds_to_reconnecting(fault);
  std::cout << "link death to the first vo:stt-reconnecting: " << detected << " s\n";
  EXPECT_LE(detected, 20.0 + 2.0);
  auto error = log_.wait("[vocaro] stt stream (user) error:", 1, 5s);
  ASSERT_TRUE(error) << log_.dump();
  EXPECT_TRUE(error->text == "[vocaro] stt stream (user) error: receive: nothing from the service for 20s" ||
              error->text == "[vocaro] stt stream (user) error: send: timed out after 10s")
      << error->text;
  // The event can reach the test a moment before the log line that goes with it.
  auto reconnect = log_.wait("[vo-diag] user reconnecting in", 1, 5s);
  ASSERT_TRUE(reconnect) << log_.dump();
  EXPECT_EQ(reconnect->text, "[vo-diag] user reconnecting in 250ms (attempt 0)");
  network_->set_far_end(true);
  expect_fresh_audio_after_reconnecting(*service_);
  EXPECT_TRUE(events_.containing("vo:call-error").empty());
}

TEST_F(LinkFaultTest, LinkThatStaysDownGivesUpAfterEightAttempts) {
  stream_for_a_while(*service_);
  auto fault = Clock::now();
  network_->set_far_end(false);
  EXPECT_LE(seconds_to_reconnecting(fault), 20.0 + 2.0);
  ASSERT_TRUE(events_.wait("vo:call-error", 1, 240s));
  EXPECT_EQ(reconnect_lines(), reconnects_after_stable);
  // Each attempt fails in its connect step: timed out, or "No route to host" once the neighbour
  // lookup on the dead link has given up.
  auto errors = log_.containing("[vocaro] stt stream (user) error: ");
  ASSERT_EQ(errors.size(), 9u);
  for (std::size_t i = 1; i < errors.size(); ++i) {
    EXPECT_TRUE(errors[i].starts_with("[vocaro] stt stream (user) error: connect: ")) << errors[i];
  }
  expect_gave_up(errors.back().substr(std::string("[vocaro] stt stream (user) error: ").size()));
}

class ProcessFaultTest : public SpeechFaultTest {
 protected:
  void SetUp() override {
    service_.emplace("", "127.0.0.1");
    start("ws://127.0.0.1:" + service_->port + "/v1/listen");
  }
  void TearDown() override {
    SpeechFaultTest::TearDown();
    service_.reset();
  }
  std::optional<ServiceProcess> service_;
};

TEST_F(ProcessFaultTest, StoppedServiceIsDetectedWithinTwentySecondsAndRecoversWithoutStaleAudio) {
  stream_for_a_while(*service_);
  auto fault = Clock::now();
  service_->signal(SIGSTOP);
  double detected = seconds_to_reconnecting(fault);
  std::cout << "service stopped to the first vo:stt-reconnecting: " << detected << " s\n";
  EXPECT_LE(detected, 20.0 + 2.0);
  auto error = log_.wait("[vocaro] stt stream (user) error:", 1, 5s);
  ASSERT_TRUE(error) << log_.dump();
  EXPECT_EQ(error->text, "[vocaro] stt stream (user) error: receive: nothing from the service for 20s");
  // Resumed, it answers the attempt that is waiting for its upgrade.
  service_->signal(SIGCONT);
  expect_fresh_audio_after_reconnecting(*service_);
  EXPECT_TRUE(events_.containing("vo:call-error").empty());
}

TEST_F(ProcessFaultTest, KilledServiceIsDetectedAtOnceAndGivesUpAfterEightRefusedAttempts) {
  stream_for_a_while(*service_);
  auto fault = Clock::now();
  service_->signal(SIGKILL);
  EXPECT_LE(seconds_to_reconnecting(fault), 2.0);
  ASSERT_TRUE(events_.wait("vo:call-error", 1, 120s));
  // 250 ms + 500 ms + 1 + 2 + 4 + 5 + 5 + 5 s of waiting, the attempts themselves refused at once.
  double gave_up_after = seconds(events_.wait("vo:call-error")->at - fault);
  EXPECT_GE(gave_up_after, 22.75);
  EXPECT_LT(gave_up_after, 22.75 + 8.0);
  EXPECT_EQ(reconnect_lines(), reconnects_after_stable);
  expect_gave_up(refused_error());
}

}  // namespace
}  // namespace vocaro
