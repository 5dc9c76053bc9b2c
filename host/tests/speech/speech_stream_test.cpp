#include "speech/speech_stream.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/event_emitter.hpp"
#include "fake_speech_service.hpp"
#include "speech/stream_address.hpp"

namespace vocaro {
namespace {

using namespace std::chrono_literals;
using testing::FakeSpeechService;
using Behaviour = FakeSpeechService::Behaviour;
using Connections = std::vector<FakeSpeechService::Connection>;

const std::string keep_alive = R"({"type":"KeepAlive"})";
const std::string close_stream = R"({"type":"CloseStream"})";
const std::string give_up_payload =
    "\"We lost the user audio and couldn't reconnect. Please end the call and start again.\"";

AudioChunk pcm(std::size_t bytes, std::uint8_t seed) {
  AudioChunk chunk(bytes);
  for (std::size_t i = 0; i < bytes; ++i) chunk[i] = static_cast<std::uint8_t>(seed + i * 7);
  return chunk;
}

std::size_t binaries(const FakeSpeechService::Connection& connection) {
  std::size_t count = 0;
  for (const auto& message : connection.received) count += message.binary;
  return count;
}

// A port nothing listens on.
std::string refused_address() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return "ws://127.0.0.1:" + std::to_string(port) + "/listen";
}

class SpeechStreamTest : public ::testing::Test {
 protected:
  struct Recorder : EventEmitter {
    explicit Recorder(SpeechStreamTest& owner) : test(owner) {}
    void emit(std::string_view event, std::string payload) noexcept override {
      {
        std::lock_guard lock(test.mutex_);
        test.events_.emplace_back(std::string(event), std::move(payload));
      }
      test.changed_.notify_all();
    }
    SpeechStreamTest& test;
  };

  void TearDown() override {
    task_.abort();
    EXPECT_TRUE(task_.wait_for(30s));
    for (const auto& line : lines()) EXPECT_EQ(line.find(token_), std::string::npos) << line;
  }

  // Test timings: real keep-alive and limits unless a test shortens them; reconnect waits recorded and
  // cut to a millisecond.
  StreamOptions options() {
    StreamOptions options;
    options.log = [this](std::string_view line) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }
      changed_.notify_all();
    };
    options.reconnect_wait = [this](std::chrono::milliseconds delay) -> std::chrono::steady_clock::duration {
      std::lock_guard lock(mutex_);
      waits_.push_back(delay);
      return 1ms;
    };
    return options;
  }

  void start(const std::string& address, StreamOptions options) {
    auto [sender, receiver] = make_chunk_queue();
    sender_.emplace(std::move(sender));
    start(address, std::move(receiver), std::move(options));
  }

  void start(const std::string& address, ChunkReceiver receiver, StreamOptions options) {
    task_ = start_speech_stream(runtime_, {"user", &emitter_, address, token_, std::move(receiver), stop_},
                                std::move(options));
  }

  bool wait_for_lines(const std::string& line, std::size_t count = 1, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >= count;
    });
  }

  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return events_.size() >= count; });
  }

  // Returns once the runtime has finished what it was doing, e.g. the backlog pass after "connected".
  void sync_runtime() {
    std::promise<void> done;
    boost::asio::post(runtime_.executor(), [&] { done.set_value(); });
    done.get_future().wait();
  }

  void wait_connected(std::size_t count = 1) {
    ASSERT_TRUE(wait_for_lines("[vo-diag] user deepgram socket connected", count));
    sync_runtime();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> lines_containing(const std::string& part) {
    std::vector<std::string> found;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::chrono::milliseconds> waits_;

  Runtime runtime_;
  Recorder emitter_{*this};
  std::string token_ = "tok-7f3a-SECRET";
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<ChunkSender> sender_;
  TaskHandle task_;
};

TEST_F(SpeechStreamTest, RunsOnTheRuntimeThread) {
  std::promise<std::string> name;
  boost::asio::post(runtime_.executor(), [&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  });
  EXPECT_EQ(name.get_future().get(), "vo-runtime");
}

TEST_F(SpeechStreamTest, OpensWithTheBearerTokenAndTheCallsQuery) {
  FakeSpeechService service;
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    std::string target;
  };
  const Case cases[] = {{{}, "/v1/listen"}, {{{"a", "1"}, {"b", "2"}}, "/v1/listen?a=1&b=2"}};
  std::size_t index = 0;
  for (const auto& c : cases) {
    start(build_stream_address({token_, service.url() + "/v1/listen", c.params}), options());
    ASSERT_TRUE(
        service.wait_until([&](const Connections& all) { return all.size() > index && !all[index].target.empty(); }));
    auto connection = service.connections()[index];
    EXPECT_EQ(connection.target, c.target);
    EXPECT_EQ(connection.authorization, "Bearer " + token_);
    task_.abort();
    ASSERT_TRUE(task_.wait_for(30s));
    ++index;
  }
}

TEST_F(SpeechStreamTest, ForwardsChunksUnchangedAndInOrder) {
  FakeSpeechService service;
  start(service.url() + "/listen", options());
  wait_connected();
  std::vector<AudioChunk> sent;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < 200; ++i) {
    sent.push_back(pcm(i % 3 == 0 ? 320 : 2 + 64 * (i % 5), static_cast<std::uint8_t>(i)));
    bytes += sent.back().size();
    ASSERT_TRUE(sender_->send(sent.back()));
  }
  ASSERT_TRUE(service.wait_until([](const Connections& all) { return binaries(all[0]) == 200; }));
  auto received = service.connections()[0].received;
  std::size_t next = 0;
  for (const auto& message : received) {
    if (!message.binary) continue;
    ASSERT_EQ(message.data, std::string(sent[next].begin(), sent[next].end())) << "chunk " << next;
    ++next;
  }
  EXPECT_TRUE(wait_for_lines("[vo-diag] user sent " + std::to_string(bytes) + " bytes to deepgram"));
}

TEST_F(SpeechStreamTest, DropsTheBacklogAtEveryConnection) {
  FakeSpeechService service([](int index) { return index == 0 ? Behaviour::close_after_handshake : Behaviour::serve; });
  auto [sender, receiver] = make_chunk_queue();
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(pcm(3200, i)));
  sender_.emplace(std::move(sender));
  auto opts = options();
  // Audio captured during the outage: sent from the runtime thread just as the wait begins.
  opts.reconnect_wait = [this](std::chrono::milliseconds) -> std::chrono::steady_clock::duration {
    for (std::uint8_t i = 0; i < 30; ++i) sender_->send(pcm(3200, i));
    return 1ms;
  };
  start(service.url(), std::move(receiver), std::move(opts));
  wait_connected(2);
  ASSERT_TRUE(sender_->send({9, 9}));
  ASSERT_TRUE(service.wait_until([](const Connections& all) { return all.size() == 2 && binaries(all[1]) == 1; }));
  EXPECT_EQ(service.connections()[1].received[0].data, std::string("\x09\x09"));
  EXPECT_EQ(lines_containing("backlog"),
            (std::vector<std::string>{"[vo-diag] user dropped 9600 backlog bytes on reconnect",
                                      "[vo-diag] user dropped 96000 backlog bytes on reconnect"}));
  auto all = lines();
  auto connected = std::find(all.begin(), all.end(), "[vo-diag] user deepgram socket connected");
  ASSERT_NE(connected, all.end());
  EXPECT_EQ(*std::next(connected), "[vo-diag] user dropped 9600 backlog bytes on reconnect");
}

TEST_F(SpeechStreamTest, SendsKeepAliveOnlyWhileNoAudioGoesOut) {
  FakeSpeechService service;
  auto opts = options();
  opts.keepalive_period = 400ms;
  start(service.url(), std::move(opts));
  wait_connected();

  // Steady audio for several periods: every tick finds audio sent since the last one.
  std::size_t sent = 0;
  for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(sender_->send(pcm(320, static_cast<std::uint8_t>(sent))));
    ++sent;
    ASSERT_TRUE(service.wait_until([&](const Connections& all) { return binaries(all[0]) == sent; }));
  }
  EXPECT_EQ(count_text(service.connections()[0], keep_alive), 0u);

  // Muted: KeepAlive resumes, and only after a tick that found no audio.
  ASSERT_TRUE(service.wait_until([&](const Connections& all) { return count_text(all[0], keep_alive) >= 3; }));
  auto received = service.connections()[0].received;
  EXPECT_EQ(binaries(service.connections()[0]), sent);
  auto first_keep_alive =
      std::find_if(received.begin(), received.end(), [](const auto& m) { return !m.binary && m.data == keep_alive; });
  EXPECT_EQ(first_keep_alive - received.begin(), static_cast<std::ptrdiff_t>(sent));
}

TEST_F(SpeechStreamTest, MutedSideKeepsAliveAtTheConfiguredCadence) {
  FakeSpeechService service;
  auto opts = options();
  opts.keepalive_period = 40ms;
  start(service.url(), std::move(opts));
  ASSERT_TRUE(
      service.wait_until([](const Connections& all) { return !all.empty() && count_text(all[0], keep_alive) >= 5; }));
  EXPECT_EQ(binaries(service.connections()[0]), 0u);
}

TEST_F(SpeechStreamTest, LogsServiceTextCutAndKeepsStreamingAfterMalformedMessages) {
  FakeSpeechService service;
  start(service.url(), options());
  wait_connected();
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "\xC3\xBC";  // "ü": two bytes, one character
  service.send_text(long_text);
  service.send_text("[1,2");
  service.send_text(R"({"channel":{"alternatives":[{"transcript":"hi there"}]},"is_final":true})");
  ASSERT_TRUE(wait_for_events(1));
  EXPECT_EQ(lines_containing("dg: ")[0], "[vo-diag] user dg: " + long_text.substr(0, 320));
  EXPECT_EQ(lines_containing("dg: ")[1], "[vo-diag] user dg: [1,2");
  EXPECT_EQ(events(),
            (std::vector<std::pair<std::string, std::string>>{
                {"vo:transcript", R"({"speaker":"user","text":"hi there","isFinal":true,"speechFinal":false})"}}));
  EXPECT_EQ(service.connections().size(), 1u);
}

TEST_F(SpeechStreamTest, ResultArrivingWithTheStopFlagSetIsHandledBeforeCloseStream) {
  FakeSpeechService service;
  start(service.url(), options());
  wait_connected();
  stop_->store(true);
  service.send_text(R"({"type":"UtteranceEnd"})");
  ASSERT_TRUE(task_.wait_for(30s));
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                          {"vo:transcript", R"({"speaker":"user","text":"","isFinal":true,"speechFinal":true})"}}));
  ASSERT_TRUE(service.wait_until([](const Connections& all) { return !all[0].received.empty(); }));
  auto received = service.connections()[0].received;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data, close_stream);
  EXPECT_TRUE(lines_containing("reconnecting").empty());
}

TEST_F(SpeechStreamTest, EndOfAudioSendsCloseStreamAndEnds) {
  FakeSpeechService service;
  start(service.url(), options());
  wait_connected();
  ASSERT_TRUE(sender_->send({1, 2, 3, 4}));
  sender_->close();
  ASSERT_TRUE(task_.wait_for(30s));
  ASSERT_TRUE(service.wait_until([](const Connections& all) { return all[0].received.size() == 2; }));
  auto received = service.connections()[0].received;
  EXPECT_TRUE(received[0].binary);
  EXPECT_EQ(received[1].data, close_stream);
  EXPECT_FALSE(received[1].binary);
  EXPECT_EQ(service.connections().size(), 1u);
  EXPECT_TRUE(events().empty());
}

class GiveUpTest : public SpeechStreamTest {
 protected:
  void expect_give_up(const std::string& address, const std::optional<std::string>& gave_up_line) {
    start(address, options());
    ASSERT_TRUE(task_.wait_for(60s));
    EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1s, 2s, 4s, 5s, 5s}));
    EXPECT_EQ(lines_containing("reconnecting in"),
              (std::vector<std::string>{
                  "[vo-diag] user reconnecting in 250ms (attempt 1)",
                  "[vo-diag] user reconnecting in 500ms (attempt 2)", "[vo-diag] user reconnecting in 1s (attempt 3)",
                  "[vo-diag] user reconnecting in 2s (attempt 4)", "[vo-diag] user reconnecting in 4s (attempt 5)",
                  "[vo-diag] user reconnecting in 5s (attempt 6)", "[vo-diag] user reconnecting in 5s (attempt 7)"}));
    std::vector<std::pair<std::string, std::string>> expected(7, {"vo:stt-reconnecting", "\"user\""});
    expected.emplace_back("vo:call-error", give_up_payload);
    EXPECT_EQ(events(), expected);
    auto stt = lines_containing("[stt]");
    if (gave_up_line) {
      EXPECT_EQ(stt, std::vector<std::string>{*gave_up_line});
    } else {
      EXPECT_TRUE(stt.empty());
    }
  }
};

TEST_F(GiveUpTest, ServiceClosingEveryConnectionGivesUpWithoutTheErrorLine) {
  FakeSpeechService service([](int) { return Behaviour::close_after_handshake; });
  expect_give_up(service.url(), std::nullopt);
  EXPECT_EQ(lines_containing("closed unexpectedly").size(), 8u);
  EXPECT_EQ(service.connections().size(), 8u);
}

TEST_F(GiveUpTest, RefusedConnectionsGiveUpNamingTheLastError) {
  expect_give_up(refused_address(), "[stt] user stream gave up after reconnects: connect: Connection refused");
  EXPECT_EQ(lines_containing("[vocaro] stt stream (user) error: connect: Connection refused").size(), 8u);
}

TEST_F(SpeechStreamTest, UnusableAddressOrTokenFailsEveryAttemptWithoutReachingTheService) {
  FakeSpeechService service;
  struct Case {
    std::string address;
    std::string token;
    std::string error_line;
  };
  const Case cases[] = {
      {"http://127.0.0.1/listen", token_, "[vocaro] stt stream (user) error: address: not a valid WebSocket URL"},
      {service.url(), "tok\r\nX-Evil: 1",
       "[vocaro] stt stream (user) error: websocket handshake: the token cannot be sent as a header value"},
      {service.url(), std::string("tok\x7F"),
       "[vocaro] stt stream (user) error: websocket handshake: the token cannot be sent as a header value"},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = make_chunk_queue();
    lines_.clear();
    events_.clear();
    task_ =
        start_speech_stream(runtime_, {"user", &emitter_, c.address, c.token, std::move(receiver), stop_}, options());
    ASSERT_TRUE(task_.wait_for(60s));
    EXPECT_EQ(lines_containing("error:"), std::vector<std::string>(8, c.error_line));
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back().second, give_up_payload);
  }
  EXPECT_TRUE(service.connections().empty());
}

TEST_F(SpeechStreamTest, ConnectionThatLivedTwelveSecondsIsRetriedAsAttemptZero) {
  std::atomic<std::int64_t> offset_ms{0};
  FakeSpeechService service([](int index) { return index == 0 ? Behaviour::close_after_handshake : Behaviour::serve; });
  auto opts = options();
  auto record = opts.log;
  // Twelve seconds pass on the stream's clock once the first connection is up.
  opts.log = [&, record](std::string_view line) {
    if (line == "[vo-diag] user deepgram socket connected" && offset_ms == 0) offset_ms += 12000;
    record(line);
  };
  opts.now = [&] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_ms.load()); };
  start(service.url(), std::move(opts));
  wait_connected(2);
  EXPECT_EQ(lines_containing("reconnecting in"),
            std::vector<std::string>{"[vo-diag] user reconnecting in 250ms (attempt 0)"});
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{250ms});
}

TEST_F(SpeechStreamTest, StopDuringTheReconnectWaitEndsWithoutAnotherAttempt) {
  FakeSpeechService service([](int) { return Behaviour::close_after_handshake; });
  auto opts = options();
  opts.reconnect_wait = [this](std::chrono::milliseconds) -> std::chrono::steady_clock::duration {
    stop_->store(true);
    return 20ms;
  };
  start(service.url(), std::move(opts));
  ASSERT_TRUE(task_.wait_for(30s));
  EXPECT_EQ(service.connections().size(), 1u);
  EXPECT_EQ(lines_containing("connected").size(), 1u);
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"vo:stt-reconnecting", "\"user\""}}));
}

TEST_F(SpeechStreamTest, AbortEndsTheTaskWhereverItWaits) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string wait_for_line;
  };
  const Case cases[] = {
      {"waiting to reconnect", Behaviour::close_after_handshake, "[vo-diag] user reconnecting in 250ms (attempt 1)"},
      {"connecting", Behaviour::never_answer, ""},
      {"streaming", Behaviour::serve, "[vo-diag] user deepgram socket connected"},
  };
  for (const auto& c : cases) {
    FakeSpeechService service([&](int) { return c.behaviour; });
    auto opts = options();
    opts.reconnect_wait = [](std::chrono::milliseconds) -> std::chrono::steady_clock::duration { return 1h; };
    start(service.url(), std::move(opts));
    if (c.wait_for_line.empty()) {
      ASSERT_TRUE(service.wait_until([](const Connections& all) { return !all.empty(); })) << c.name;
    } else {
      ASSERT_TRUE(wait_for_lines(c.wait_for_line)) << c.name;
    }
    task_.abort();
    EXPECT_TRUE(task_.wait_for(10s)) << c.name;
    EXPECT_EQ(service.connections().size(), 1u) << c.name;
    if (c.behaviour == Behaviour::serve) {
      EXPECT_TRUE(service.connections()[0].received.empty()) << "nothing is sent after an abort";
    }
    lines_.clear();
  }
}

// The name lookup through its seam, at the real connect limit.
TEST_F(SpeechStreamTest, NameLookupThatNeverAnswersFailsAtTheConnectLimitAndALateAnswerIsIgnored) {
  FakeSpeechService service;
  std::mutex lookups_mutex;
  std::vector<std::pair<std::string, std::function<void(ResolveResult)>>> lookups;
  auto opts = options();
  opts.resolve = [&](boost::asio::any_io_executor, const std::string& host, const std::string&,
                     std::function<void(ResolveResult)> done) {
    std::lock_guard lock(lookups_mutex);
    lookups.emplace_back(host, std::move(done));
  };
  start("ws://speech.test:" + std::to_string(service.port()) + "/v1/listen", std::move(opts));
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_lines("[vocaro] stt stream (user) error: resolve: timed out after 10s", 1, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(wait_for_lines("[vo-diag] user reconnecting in 250ms (attempt 1)"));
  const ResolveResult found{{}, {{boost::asio::ip::make_address("127.0.0.1"), service.port()}}};
  auto lookup = [&](std::size_t index) {
    for (;;) {
      {
        std::lock_guard lock(lookups_mutex);
        if (lookups.size() > index) return lookups[index];
      }
      std::this_thread::sleep_for(5ms);
    }
  };
  EXPECT_EQ(lookup(1).first, "speech.test");
  // The first attempt's answer comes after its limit, from another thread: nobody listens to it any more.
  std::thread([done = lookup(0).second, found] { done(found); }).join();
  sync_runtime();
  EXPECT_TRUE(service.connections().empty());
  // The second attempt's answer opens the connection.
  std::thread([done = lookup(1).second, found] { done(found); }).join();
  wait_connected();
  ASSERT_TRUE(service.wait_until([](const Connections& all) { return all.size() == 1 && !all[0].target.empty(); }));
  EXPECT_EQ(service.connections()[0].target, "/v1/listen");
}

TEST_F(SpeechStreamTest, NameLookupFailureNamesItsStep) {
  auto opts = options();
  opts.resolve = [](boost::asio::any_io_executor, const std::string&, const std::string&,
                    std::function<void(ResolveResult)> done) {
    done(ResolveResult{boost::asio::error::host_not_found, {}});
  };
  start("wss://nowhere.test/v1/listen", std::move(opts));
  EXPECT_TRUE(wait_for_lines("[vocaro] stt stream (user) error: resolve: Host not found (authoritative)"));
}

// At the real limits: a service that goes silent without closing is dropped after 20 s of silence,
// the ping sent after 10 s having gone unanswered.
TEST_F(SpeechStreamTest, SilentServiceIsDroppedAndReconnected) {
  FakeSpeechService service([](int index) { return index == 0 ? Behaviour::go_silent : Behaviour::serve; });
  start(service.url(), options());
  wait_connected();
  auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_lines("[vocaro] stt stream (user) error: receive: nothing from the service for 20s", 1, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 20s);
  // It had been up for 20 s, so it counts as stable.
  ASSERT_TRUE(wait_for_lines("[vo-diag] user reconnecting in 250ms (attempt 0)"));
  wait_connected(2);
}

TEST_F(SpeechStreamTest, MutedSideTalkingToALiveServiceIsNotMistakenForSilence) {
  FakeSpeechService service;
  auto opts = options();
  opts.keepalive_period = 100ms;
  opts.silence_limit = 1s;
  start(service.url(), std::move(opts));
  // The service never writes a message; only its pongs show it is alive, for several silence limits.
  ASSERT_TRUE(
      service.wait_until([](const Connections& all) { return !all.empty() && count_text(all[0], keep_alive) >= 35; }));
  EXPECT_EQ(service.connections().size(), 1u);
  EXPECT_TRUE(lines_containing("[vocaro]").empty());
}

TEST_F(SpeechStreamTest, SecureStreamChecksTheServiceCertificate) {
  const auto trusted = testing::make_self_signed_certificate();
  const auto other_name = testing::make_self_signed_certificate("DNS:speech.invalid");
  struct Case {
    const char* name;
    FakeSpeechService::Tls served;
    bool trust_it;
    std::string host;
    std::string expected_line;
  };
  const Case cases[] = {
      {"trusted, by name", trusted, true, "localhost", "[vo-diag] user deepgram socket connected"},
      {"trusted, by address", trusted, true, "127.0.0.1", "[vo-diag] user deepgram socket connected"},
      {"unknown issuer", trusted, false, "localhost",
       "[vocaro] stt stream (user) error: tls handshake: certificate verify failed (SSL routines)"},
      {"issued for another host", other_name, true, "localhost",
       "[vocaro] stt stream (user) error: tls handshake: certificate verify failed (SSL routines)"},
  };
  for (const auto& c : cases) {
    FakeSpeechService service({}, {}, true, c.served);
    auto opts = options();
    if (c.trust_it) {
      opts.tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
      opts.tls->add_certificate_authority(boost::asio::buffer(c.served.certificate_pem));
    }
    start(service.url(c.host) + "/v1/listen?model=x", std::move(opts));
    ASSERT_TRUE(wait_for_lines(c.expected_line)) << c.name << ": " << (lines().empty() ? "" : lines()[0]);
    if (c.trust_it && c.expected_line.find("connected") != std::string::npos) {
      sync_runtime();
      ASSERT_TRUE(sender_->send({5, 6}));
      ASSERT_TRUE(service.wait_until([](const Connections& all) { return binaries(all[0]) == 1; })) << c.name;
      EXPECT_EQ(service.connections()[0].target, "/v1/listen?model=x");
      EXPECT_EQ(service.connections()[0].authorization, "Bearer " + token_);
    }
    task_.abort();
    ASSERT_TRUE(task_.wait_for(30s));
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
}

TEST_F(SpeechStreamTest, RefusedUpgradeNamesTheServicesStatus) {
  FakeSpeechService service([](int) { return Behaviour::refuse_upgrade; });
  start(service.url(), options());
  EXPECT_TRUE(
      wait_for_lines("[vocaro] stt stream (user) error: websocket handshake: refused by the service (HTTP 401)"));
}

// On real time: the reconnect delays are really waited for.
TEST_F(SpeechStreamTest, ReconnectDelaysAreRealWaits) {
  FakeSpeechService service([](int) { return Behaviour::close_after_handshake; });
  auto opts = options();
  opts.reconnect_wait = nullptr;
  start(service.url(), std::move(opts));
  ASSERT_TRUE(service.wait_until([](const Connections& all) { return all.size() >= 3; }));
  auto all = service.connections();
  EXPECT_GE(all[1].accepted_at - all[0].accepted_at, 250ms);
  EXPECT_GE(all[2].accepted_at - all[1].accepted_at, 500ms);
}

}  // namespace
}  // namespace vocaro
