#include "stt/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <future>
#include <latch>
#include <map>
#include <thread>

#include "common/jwt.hpp"
#include "common/speech_token.hpp"
#include "core/json.hpp"
#include "stt/tests/resident_memory.hpp"
#include "stt/tests/spoken_audio.hpp"

namespace vocaro::services {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using net::ip::tcp;
using testing::silence;
using testing::spoken;

const std::string kSecret = "speech-secret-for-tests";
// 16-bit mono at 16 kHz is 32,000 bytes a second, which the byte counts in these tests rely on.
// The trailing silences are sized to outlast the 300 ms endpointing and the 1000 ms utterance end.
const std::string kLiveParams =
    "?encoding=linear16&sample_rate=16000&channels=1&interim_results=true&utterance_end_ms=1000&endpointing=300";

// A negative ttl puts exp in the past, which is how the expired case is made; another secret gives
// a well-formed token whose signature does not match the server's.
std::string token(std::chrono::seconds ttl = std::chrono::seconds(60), const std::string& secret = kSecret) {
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return jwt_sign_hs256({{"aud", "vocaro-stt"}, {"exp", now + ttl.count()}}, secret);
}

// Owns a running server for one test. Declare it before the Client so that the client goes away
// first.
class Speech {
 public:
  explicit Speech(std::chrono::milliseconds idle = std::chrono::milliseconds(10000),
                  const std::function<void(SpeechServerConfig&)>& adjust = {}) {
    SpeechServerConfig config;
    config.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests do not collide; listen() answers the real
    // one.
    config.port = 0;
    config.secret = kSecret;
    config.idle_timeout = idle;
    // Runs after the defaults are filled in, so a test can override whichever setting it needs.
    if (adjust) adjust(config);
    server_ = std::make_unique<SpeechServer>(io_, config);
    port_ = *server_->listen();
    // Two threads, so handlers of different connections can run at the same time.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Speech() {
    // The order matters: stop() ends the decoding, io_.stop() makes run() return even with
    // handlers pending, and the server is destroyed once the joined threads can no longer run its
    // handlers.
    server_->stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    server_.reset();
  }
  unsigned short port() const { return port_; }
  SpeechServer::Stats stats() const { return server_->stats(); }
  // Waits (up to a minute) until `done` holds for the server's counters.
  bool wait_for(const std::function<bool(const SpeechServer::Stats&)>& done) const {
    // Polls the counters because they change on the server's threads. The first check comes before
    // a sleep, so a condition that already holds costs nothing.
    for (int i = 0; i < 6000; ++i) {
      if (done(stats())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  net::io_context io_;
  // Keeps run() from returning, and its threads from ending, at a moment when no handler is
  // pending.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{io_.get_executor()};
  std::unique_ptr<SpeechServer> server_;
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
};

// Its io_context is never run, as the calls made on the stream are synchronous; reads block until
// the server sends or closes.
struct Client {
  net::io_context io;
  websocket::stream<tcp::socket> ws{io};
  websocket::response_type response;

  beast::error_code open(unsigned short port, const std::string& bearer, const std::string& query = kLiveParams) {
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // Must be set before the handshake, since it edits the upgrade request. An empty bearer leaves
    // the Authorization header out altogether, which differs from sending a bad one.
    ws.set_option(websocket::stream_base::decorator([bearer](websocket::request_type& req) {
      if (!bearer.empty()) req.set(beast::http::field::authorization, "Bearer " + bearer);
    }));
    beast::error_code ec;
    // Keeps the server's reply even when the upgrade is declined, so a test can read its HTTP
    // status.
    ws.handshake(response, "127.0.0.1", "/v1/listen" + query, ec);
    return ec;
  }
  void text(const std::string& t) {
    // The text or binary mode sticks to the stream for later writes, so text() and audio() both
    // set it first.
    ws.text(true);
    ws.write(net::buffer(t));
  }
  void audio(std::string_view pcm) {
    ws.binary(true);
    for (std::size_t i = 0; i < pcm.size(); i += 640) ws.write(net::buffer(pcm.substr(i, 640)));  // 20 ms chunks
  }
  // Every text message until the server closes.
  std::vector<Json> read_until_close() {
    std::vector<Json> out;
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws.read(buffer, ec);
      // Any read error ends the loop, a clean close and a broken connection alike; callers tell
      // them apart by ws.reason().
      if (ec) break;
      out.push_back(Json::parse(beast::buffers_to_string(buffer.data())));
    }
    return out;
  }
};

struct Heard {
  int interim = 0, finals = 0, utterance_ends = 0, speech_started = 0;
  bool speech_started_first = false;  // a SpeechStarted came before any result
  std::string final_text;
  bool metadata_last = false;
};

Heard listen(const std::vector<Json>& messages) {
  Heard h;
  for (const auto& m : messages) {
    if (m["type"] == "SpeechStarted") {
      // The post-increment makes this true for the first SpeechStarted alone, and then only if no
      // result has been counted yet.
      if (h.speech_started++ == 0 && h.interim + h.finals == 0) h.speech_started_first = true;
    } else if (m["type"] == "UtteranceEnd") {
      ++h.utterance_ends;
    } else if (m["type"] == "Results") {
      (m["is_final"] == true ? h.finals : h.interim)++;
      if (m["is_final"] == true) h.final_text += m["channel"]["alternatives"][0]["transcript"].get<std::string>() + " ";
    }
  }
  // The emptiness check must come first, because back() on an empty vector is undefined.
  h.metadata_last = !messages.empty() && messages.back()["type"] == "Metadata";
  return h;
}

// How many of `words` occur as whole words in `text`.
int words_found(const std::string& text, std::initializer_list<const char*> words) {
  // The padding lets the first and last words match too, while "we" does not match inside "well".
  // A word that occurs twice still counts once.
  std::string padded = " " + text + " ";
  int n = 0;
  for (const char* w : words) n += padded.find(" " + std::string(w) + " ") != std::string::npos;
  return n;
}

TEST(SpeechService, SpokenPhraseGivesInterimAndFinalResultsAndAnUtteranceEnd) {
  std::string phrase = spoken("hello how are you today. I would like to talk about the price");
  ASSERT_GT(phrase.size(), 32000u) << "espeak-ng or sox produced no audio";
  Speech service;
  Client client;
  ASSERT_FALSE(client.open(service.port(), token(), kLiveParams + "&vad_events=true"));
  EXPECT_FALSE(std::string(client.response["dg-request-id"]).empty());
  // The two seconds of silence at the end leave room for both the endpointing pause and the
  // utterance end before CloseStream.
  client.audio(silence(0.5) + phrase + silence(2.0));
  client.text(R"({"type":"CloseStream"})");
  auto messages = client.read_until_close();
  EXPECT_EQ(client.ws.reason().code, websocket::close_code::normal);
  Heard h = listen(messages);
  EXPECT_GT(h.interim, 0);
  EXPECT_GT(h.finals, 0);
  EXPECT_GE(h.utterance_ends, 1);
  EXPECT_GE(h.speech_started, 1);
  EXPECT_TRUE(h.speech_started_first);
  EXPECT_TRUE(h.metadata_last);
  EXPECT_GE(words_found(h.final_text, {"hello", "how", "you", "today", "would", "like", "talk", "about", "price"}), 3)
      << h.final_text;
}

TEST(SpeechService, SeveralConnectionsAreTranscribedAtOnce) {
  std::string a = spoken("i would like to talk about the price");
  std::string b = spoken("we already use another company");
  Speech service;
  // A failed handshake comes back as text holding none of the expected words, so it shows up in
  // the failure message of the word count.
  auto run = [&](const std::string& pcm) {
    Client client;
    if (client.open(service.port(), token())) return std::string("handshake failed");
    client.audio(pcm + silence(1.5));
    client.text(R"({"type":"CloseStream"})");
    return listen(client.read_until_close()).final_text;
  };
  // launch::async forces separate threads; a deferred call would run the two connections one after
  // the other.
  auto first = std::async(std::launch::async, run, a);
  auto second = std::async(std::launch::async, run, b);
  std::string ta = first.get(), tb = second.get();
  EXPECT_GE(words_found(ta, {"would", "like", "talk", "about", "price"}), 2) << ta;
  EXPECT_GE(words_found(tb, {"we", "already", "use", "another", "company"}), 2) << tb;
  // Each connection's decoding thread leaves nothing behind once it ends.
  EXPECT_TRUE(service.wait_for([](const auto& s) { return s.decoding_connections == 0; }));
}

// A decoder stuck until the test lets it go: far slower than real time.
class StuckRecognizer : public Recognizer {
 public:
  StuckRecognizer(std::shared_future<void> go, std::atomic<bool>* stuck) : go_(std::move(go)), stuck_(stuck) {}
  void start_utterance() override {}
  bool process(std::span<const std::int16_t>) override {
    *stuck_ = true;
    go_.wait();
    return false;
  }
  std::string partial() override { return {}; }
  std::string end_utterance() override { return {}; }

 private:
  std::shared_future<void> go_;
  std::atomic<bool>* stuck_;
};

TEST(SpeechService, ADecoderBehindRealTimeDropsTheOldestAudioWithOneLogLineAndKeepsTheClock) {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> stuck{false};
  Speech service(std::chrono::milliseconds(60000), [&](SpeechServerConfig& c) {
    c.max_pending = std::chrono::milliseconds(1000);
    c.make_recognizer = [go, &stuck](AudioSource) -> Expected<std::unique_ptr<Recognizer>> {
      return std::unique_ptr<Recognizer>(std::make_unique<StuckRecognizer>(go, &stuck));
    };
  });
  ::testing::internal::CaptureStderr();
  const std::string audio = silence(10.0);
  Client client;
  bool opened = !client.open(service.port(), token());
  // The decoder holds the first piece before the rest arrives; on a loaded machine its thread can start
  // late, and audio dropped before it took anything would make a second gap.
  if (opened) client.audio(std::string_view(audio).substr(0, 640));
  bool held = service.wait_for([&](const auto&) { return stuck.load(); });
  if (opened) client.audio(std::string_view(audio).substr(640));
  // Every piece reaches the service while its decoder is stuck on the first.
  bool arrived = service.wait_for([&](const auto& s) { return s.audio_bytes_received == audio.size(); });
  release.set_value();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(held);
  ASSERT_TRUE(arrived);
  client.text(R"({"type":"CloseStream"})");
  auto messages = client.read_until_close();
  EXPECT_TRUE(service.wait_for([](const auto& s) { return s.decoding_connections == 0; }));
  std::string log = ::testing::internal::GetCapturedStderr();

  // One second (32,000 bytes) stays queued behind the piece being decoded; everything older is dropped.
  const std::uint64_t dropped = service.stats().audio_bytes_dropped;
  EXPECT_GE(dropped, audio.size() - 640 - 32000);
  EXPECT_LE(dropped, audio.size() - 32000);
  std::size_t lines = 0;
  for (auto at = log.find("behind real time"); at != std::string::npos; at = log.find("behind real time", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("real-time factor"), std::string::npos) << log;
  // The stream's clock counts the dropped audio too.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["type"], "Metadata");
  EXPECT_NEAR(messages.back()["duration"].get<double>(), 10.0, 0.01);
  // The client is told, once, where the gap is and how long: after the first 20 ms piece.
  std::vector<Json> warnings;
  for (const auto& m : messages)
    if (m["type"] == "Warning") warnings.push_back(m);
  ASSERT_EQ(warnings.size(), 1u) << Json(messages).dump();
  EXPECT_EQ(warnings[0]["variant"], "behind_real_time");
  EXPECT_NEAR(warnings[0]["start"].get<double>(), 0.02, 0.001);
  EXPECT_NEAR(warnings[0]["duration"].get<double>(), static_cast<double>(dropped) / 32000.0, 0.001);
  EXPECT_NE(warnings[0]["description"].get<std::string>().find("behind real time"), std::string::npos);
}

// A decoder that takes twice as long as the audio it hears.
class SlowRecognizer : public Recognizer {
 public:
  void start_utterance() override {}
  bool process(std::span<const std::int16_t> frame) override {
    std::this_thread::sleep_for(std::chrono::microseconds(frame.size() * 125));  // 2 × 62.5 µs a sample
    return false;
  }
  std::string partial() override { return {}; }
  std::string end_utterance() override { return {}; }
};

TEST(SpeechService, ADecoderSlowerThanALiveStreamWarnsOfEveryGapAtMostOnceASecond) {
  Speech service(std::chrono::milliseconds(60000), [](SpeechServerConfig& c) {
    c.max_pending = std::chrono::milliseconds(500);
    c.make_recognizer = [](AudioSource) -> Expected<std::unique_ptr<Recognizer>> {
      return std::unique_ptr<Recognizer>(std::make_unique<SlowRecognizer>());
    };
  });
  ::testing::internal::CaptureStderr();
  Client client;
  ASSERT_FALSE(client.open(service.port(), token()));
  // Six seconds spoken live: a 20 ms piece every 20 ms.
  const std::string audio = silence(6.0);
  auto next = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < audio.size(); at += 640) {
    std::this_thread::sleep_until(next += std::chrono::milliseconds(20));
    client.audio(std::string_view(audio).substr(at, 640));
  }
  client.text(R"({"type":"CloseStream"})");
  auto messages = client.read_until_close();
  EXPECT_TRUE(service.wait_for([](const auto& s) { return s.decoding_connections == 0; }));
  ::testing::internal::GetCapturedStderr();

  std::vector<Json> warnings;
  for (const auto& m : messages)
    if (m["type"] == "Warning") warnings.push_back(m);
  // Half the audio cannot be decoded in time; every second of it dropped is told, in order, without overlap.
  const double dropped = static_cast<double>(service.stats().audio_bytes_dropped) / 32000.0;
  EXPECT_GT(dropped, 1.0);
  ASSERT_GE(warnings.size(), 2u) << Json(messages).dump();
  double told = 0;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    told += warnings[i]["duration"].get<double>();
    if (i == 0) continue;
    const double previous_end = warnings[i - 1]["start"].get<double>() + warnings[i - 1]["duration"].get<double>();
    EXPECT_GE(warnings[i]["start"].get<double>(), previous_end - 0.001) << Json(warnings).dump();
  }
  EXPECT_NEAR(told, dropped, 0.001 * static_cast<double>(warnings.size()));
  // Six seconds of stream: at most one a second, and what was left to tell at the close.
  EXPECT_LE(warnings.size(), 7u) << Json(warnings).dump();
  EXPECT_EQ(messages.back()["type"], "Metadata");
}

TEST(SpeechService, IdleConnectionIsClosedUnlessKeptAlive) {
  Speech service(std::chrono::milliseconds(1000));
  Client idle;
  ASSERT_FALSE(idle.open(service.port(), token()));
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.read_until_close().empty());
  EXPECT_EQ(idle.ws.reason().code, websocket::close_code::internal_error);
  // The allowance of 100 ms is there because the server's idle period can begin before the
  // handshake returns here and the clock is read.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));

  Client kept;
  ASSERT_FALSE(kept.open(service.port(), token()));
  // The 300 ms gaps stay well under the one-second limit, but the eight together outlast it, so
  // the connection survives only if a KeepAlive restarts the idle period.
  for (int i = 0; i < 8; ++i) {
    kept.text(R"({"type":"KeepAlive"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  kept.text(R"({"type":"CloseStream"})");
  auto messages = kept.read_until_close();
  // Still open after 2.4 s of keep-alives: the close is the normal one that follows CloseStream.
  EXPECT_EQ(kept.ws.reason().code, websocket::close_code::normal);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["type"], "Metadata");
}

TEST(SpeechService, HandshakeRefusesBadTokensAndUnsupportedAudio) {
  Speech service;
  struct Case {
    std::string name, bearer, query;
    unsigned status;
  };
  // Each case spoils one thing: the token cases carry supported audio and expect 401, the audio
  // cases carry a good token and expect 400.
  const std::vector<Case> cases{
      {"no token", "", kLiveParams, 401},
      {"other secret", token(std::chrono::seconds(60), "guessed"), kLiveParams, 401},
      {"expired", token(std::chrono::seconds(-1)), kLiveParams, 401},
      {"garbage", "not-a-token", kLiveParams, 401},
      {"mp3", token(), "?encoding=mp3", 400},
      {"8 kHz", token(), "?encoding=linear16&sample_rate=8000", 400},
  };
  for (const auto& c : cases) {
    Client client;
    auto ec = client.open(service.port(), c.bearer, c.query);
    // Beast reports upgrade_declined when the server answers with an ordinary HTTP response, so
    // this also rules out a dropped connection.
    EXPECT_EQ(ec, websocket::error::upgrade_declined) << c.name;
    EXPECT_EQ(client.response.result_int(), c.status) << c.name;
  }
}

}  // namespace
}  // namespace vocaro::services

namespace vocaro::services {
namespace {

// A decoder that hears nothing, for tests about who may connect.
class QuietRecognizer : public Recognizer {
 public:
  void start_utterance() override {}
  bool process(std::span<const std::int16_t>) override { return false; }
  std::string partial() override { return {}; }
  std::string end_utterance() override { return {}; }
};

void quiet_decoders(SpeechServerConfig& c) {
  c.make_recognizer = [](AudioSource) -> Expected<std::unique_ptr<Recognizer>> {
    return std::unique_ptr<Recognizer>(std::make_unique<QuietRecognizer>());
  };
}

std::string fresh_token() { return make_speech_token(kSecret, std::chrono::seconds(60)); }

// Ends a connection the way the app does and waits for the service to close it.
void close_stream(Client& client) {
  client.text(R"({"type":"CloseStream"})");
  client.read_until_close();
}

std::string refusal_code(const Client& client) {
  return Json::parse(client.response.body(), nullptr, false).value("err_code", "");
}

// A token handed out without sign-in in local-only mode once served any number of connections.
TEST(SpeechLimits, OneTokenHasAtMostFourConnectionsOpen) {
  Speech service(std::chrono::milliseconds(10000), [](SpeechServerConfig& c) {
    quiet_decoders(c);
    c.max_decoders = 8;
  });
  const std::string shared = fresh_token();
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(std::make_unique<Client>());
    ASSERT_FALSE(open.back()->open(service.port(), shared)) << i;
  }
  Client fifth;
  EXPECT_EQ(fifth.open(service.port(), shared), websocket::error::upgrade_declined);
  EXPECT_EQ(fifth.response.result_int(), 429u);
  EXPECT_EQ(refusal_code(fifth), "TOO_MANY_REQUESTS");
  Client other_token;
  EXPECT_FALSE(other_token.open(service.port(), fresh_token()));
  // One closes: its place is free again.
  close_stream(*open.front());
  Client again;
  bool opened = false;
  for (int i = 0; i < 50 && !opened; ++i) {
    Client attempt;
    opened = !attempt.open(service.port(), shared);
    if (opened)
      close_stream(attempt);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(opened);
  for (std::size_t i = 1; i < open.size(); ++i) close_stream(*open[i]);
  close_stream(other_token);
}

TEST(SpeechLimits, BeyondThePoolAConnectionWaitsTwoSecondsForADecoderThenIsRefused) {
  Speech service(std::chrono::milliseconds(10000), quiet_decoders);
  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(std::make_unique<Client>());
    ASSERT_FALSE(holders.back()->open(service.port(), fresh_token())) << i;
  }
  // Nothing frees: refused after the wait.
  Client fourth;
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(fourth.open(service.port(), fresh_token()), websocket::error::upgrade_declined);
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(fourth.response.result_int(), 429u);
  EXPECT_EQ(refusal_code(fourth), "TOO_MANY_REQUESTS");
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  // One frees during the wait: the waiting connection gets its decoder.
  auto waiting = std::async(std::launch::async, [&] {
    Client fifth;
    auto ec = fifth.open(service.port(), fresh_token());
    if (!ec) close_stream(fifth);
    return ec;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  close_stream(*holders.front());
  EXPECT_FALSE(waiting.get());
  for (std::size_t i = 1; i < holders.size(); ++i) close_stream(*holders[i]);
}

TEST(SpeechLimits, AnOversizedRequestHeadIsAnswered431) {
  Speech service(std::chrono::milliseconds(10000), quiet_decoders);
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service.port()));
  const std::string head =
      "GET /v1/listen HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(9000, 'a') + "\r\n\r\n";
  boost::system::error_code ec;
  net::write(socket, net::buffer(head), ec);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(socket, buffer, res, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result_int(), 431u);
}

// Twenty connections, each asking for an end-of-speech silence of its own (the pool was once split by it,
// one decoder per value, never given back; twenty kept open took 3.4 GB): while all twenty try at once the
// service holds the pool's three decoders and refuses the rest after their wait, and later connections
// with still other values reuse those three. Its memory stays within the pool's throughout.
TEST(SpeechLimits, TwentyConnectionsWithVariedParametersStayWithinThePoolsMemory) {
  Speech service;
  auto query = [](int endpointing, bool interim) {
    return "?encoding=linear16&sample_rate=16000&channels=1&endpointing=" + std::to_string(endpointing) +
           "&interim_results=" + (interim ? "true" : "false") +
           "&utterance_end_ms=" + std::to_string(1000 + endpointing);
  };
  // Connections that try together: those given a decoder keep it until every one has its answer.
  struct Crowd {
    explicit Crowd(int n) : size(n) {}
    const int size;
    std::atomic<int> answered{0};
    std::promise<void> all;
    std::shared_future<void> done = all.get_future().share();
    void answer() {
      if (++answered == size) all.set_value();
    }
  };
  // Opens a connection, sends it some audio and closes it; answers its status (0 for a refusal other than
  // the protocol's).
  auto session = [&](int endpointing, bool interim, Crowd* crowd) -> unsigned {
    Client client;
    const auto refused = client.open(service.port(), fresh_token(), query(endpointing, interim));
    if (crowd != nullptr) crowd->answer();
    if (refused) return refusal_code(client) == "TOO_MANY_REQUESTS" ? client.response.result_int() : 0U;
    client.audio(silence(0.3));
    if (crowd != nullptr) crowd->done.wait();
    close_stream(client);
    return 200;
  };
  const long before = testing::resident_kb();
  ASSERT_EQ(session(300, true, nullptr), 200u);
  const long one = testing::resident_kb() - before;
  // Three decoders, and one more for what the heap keeps between them; unbounded it was twenty-one.
  const long bound = 4 * one;

  // The most memory and decoders seen while the twenty try.
  std::atomic<bool> sampling{true};
  long peak = 0;
  std::size_t most_decoders = 0;
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak, testing::resident_kb() - before);
      most_decoders = std::max(most_decoders, service.stats().live_decoders);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // All twenty at once.
  std::map<unsigned, int> together;
  {
    Crowd crowd(20);
    std::latch start(crowd.size);
    std::vector<std::future<unsigned>> running;
    for (int n = 0; n < crowd.size; ++n) {
      running.push_back(std::async(std::launch::async, [&, n] {
        start.arrive_and_wait();
        return session(110 + n * 145, n % 2 == 1, &crowd);
      }));
    }
    for (auto& r : running) ++together[r.get()];
  }
  sampling = false;
  sampler.join();

  // Then in waves of four, each wave's fourth waiting for a decoder the others give back.
  std::map<unsigned, int> waves;
  for (int wave = 0; wave < 5; ++wave) {
    std::vector<std::future<unsigned>> running;
    for (int i = 0; i < 4; ++i) {
      const int n = wave * 4 + i;
      running.push_back(std::async(std::launch::async, session, 100 + n * 145, n % 2 == 0, nullptr));
    }
    for (auto& r : running) ++waves[r.get()];
  }
  const long grew = testing::resident_kb() - before;
  std::printf(
      "one decoder: %ld MB; bound: 4 decoders, %ld MB; twenty at once: at most %ld MB, %d served, %d refused; "
      "after twenty more in waves: %ld MB, %d served, %d refused\n",
      one / 1024, bound / 1024, peak / 1024, together[200], together[429], grew / 1024, waves[200], waves[429]);
  EXPECT_EQ(together[200], 3);
  EXPECT_EQ(together[429], 17);
  EXPECT_LE(most_decoders, 3u);
  EXPECT_EQ(waves[200] + waves[429], 20);
  EXPECT_GT(waves[200], 3);  // decoders went from one value to another
  EXPECT_LE(service.stats().live_decoders, 3u);
  EXPECT_LE(peak, bound);
  EXPECT_LE(grew, bound);
}

// Sends `pcm` in 20 ms pieces at real-time pace; answers the seconds from the first piece to the first
// final with words, or -1.
double seconds_to_first_final(unsigned short port, const std::string& pcm) {
  net::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const std::string bearer = "Bearer " + fresh_token();
  ws.set_option(websocket::stream_base::decorator(
      [bearer](websocket::request_type& req) { req.set(beast::http::field::authorization, bearer); }));
  ws.handshake("127.0.0.1", "/v1/listen" + kLiveParams);
  const auto start = std::chrono::steady_clock::now();
  double first = -1;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        net::steady_timer pace(io);
        for (std::size_t at = 0; at < pcm.size(); at += 640) {
          pace.expires_at(start + std::chrono::milliseconds(20 * (at / 640)));
          co_await pace.async_wait(net::as_tuple(net::use_awaitable));
          ws.binary(true);
          auto [ec, n] = co_await ws.async_write(net::buffer(std::string_view(pcm).substr(at, 640)),
                                                 net::as_tuple(net::use_awaitable));
          if (ec) co_return;
        }
        ws.text(true);
        co_await ws.async_write(net::buffer(std::string(R"({"type":"CloseStream"})")),
                                net::as_tuple(net::use_awaitable));
      },
      net::detached);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        for (;;) {
          beast::flat_buffer buffer;
          auto [ec, n] = co_await ws.async_read(buffer, net::as_tuple(net::use_awaitable));
          if (ec) co_return;
          Json m = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
          if (first < 0 && m.value("type", "") == "Results" && m.value("is_final", false) &&
              !m["channel"]["alternatives"][0].value("transcript", "").empty()) {
            first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          }
        }
      },
      net::detached);
  io.run();
  return first;
}

// Four clients pushing audio as fast as they can once delayed a live client's first final from 3 s to
// 16 s. Measured here against the same client alone, in the same run.
TEST(SpeechLimits, ClientsPushingAudioFasterThanRealTimeSlowOnlyThemselves) {
  const std::string phrase = spoken("i would like to talk about the price");
  ASSERT_GT(phrase.size(), 32000u) << "espeak-ng or sox produced no audio";
  const std::string live = silence(0.5) + phrase + silence(1.5);
  Speech service(std::chrono::milliseconds(10000), [](SpeechServerConfig& c) { c.max_decoders = 5; });
  {
    // Five decoders loaded up front: what is measured is decoding, not loading a model.
    std::vector<std::unique_ptr<Client>> warm;
    for (int i = 0; i < 5; ++i) {
      warm.push_back(std::make_unique<Client>());
      ASSERT_FALSE(warm.back()->open(service.port(), fresh_token()));
      warm.back()->audio(silence(0.1));
    }
    for (auto& c : warm) close_stream(*c);
  }
  ASSERT_TRUE(service.wait_for([](const auto& s) { return s.live_decoders == 5 && s.decoding_connections == 0; }));
  const double alone = seconds_to_first_final(service.port(), live);

  std::atomic<bool> stop{false};
  std::vector<std::thread> flooders;
  for (int i = 0; i < 4; ++i) {
    flooders.emplace_back([&] {
      Client client;
      if (client.open(service.port(), fresh_token())) return;
      // A second of speech per message, as fast as the socket takes it; at most 10 minutes of audio.
      std::string second = (phrase + silence(1.0)).substr(0, 32000);
      client.ws.binary(true);
      boost::system::error_code ec;
      for (int n = 0; n < 600 && !stop && !ec; ++n) client.ws.write(net::buffer(second), ec);
      client.ws.next_layer().close(ec);  // gone, as a crashed client goes
    });
  }
  ASSERT_TRUE(service.wait_for([](const auto& s) { return s.decoding_connections == 4; }));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // all four decoding flat out
  const double loaded = seconds_to_first_final(service.port(), live);
  stop = true;
  for (auto& t : flooders) t.join();

  std::printf("first final of a live client: %.2f s alone, %.2f s beside four flooding clients (x%.2f)\n", alone,
              loaded, loaded / alone);
  ASSERT_GT(alone, 0);
  ASSERT_GT(loaded, 0);
  EXPECT_LT(loaded / alone, 2.0);  // beside four clients sharing two cores with it; it was 5.3
}

// The other tests sign tokens with the local helper; this one ties the server's check to
// make_speech_token, so a change to either side's claims shows here.
TEST(SpeechService, AcceptsTheSpeechTokensTheCoachMakes) {
  Speech service;
  Client client;
  ASSERT_FALSE(client.open(service.port(), make_speech_token(kSecret, std::chrono::seconds(60)),
                           kLiveParams + "&vad_events=true"));
  client.text(R"({"type":"CloseStream"})");
  client.read_until_close();
  EXPECT_EQ(client.ws.reason().code, websocket::close_code::normal);
}

}  // namespace
}  // namespace vocaro::services

namespace vocaro::services {
namespace {

// The app tags each side's stream; the prospect's is telephone audio and gets the decoder for it, every
// other stream (the user's microphone, an untagged client) the microphone's.
TEST(SpeechService, TheProspectsTaggedStreamIsDecodedAsTelephoneAudio) {
  std::mutex mutex;
  std::vector<AudioSource> asked;
  Speech service(std::chrono::milliseconds(10000), [&](SpeechServerConfig& c) {
    c.max_decoders = 8;
    c.make_recognizer = [&](AudioSource source) -> Expected<std::unique_ptr<Recognizer>> {
      std::lock_guard lock(mutex);
      asked.push_back(source);
      return std::unique_ptr<Recognizer>(std::make_unique<QuietRecognizer>());
    };
  });
  struct Row {
    std::string query;
    AudioSource expected;
  };
  for (const Row& row : {
           Row{kLiveParams + "&tag=prospect", AudioSource::telephone},
           Row{"?tag=prospect", AudioSource::telephone},
           Row{kLiveParams + "&tag=user", AudioSource::microphone},
           Row{kLiveParams, AudioSource::microphone},
           Row{kLiveParams + "&tag=Prospect", AudioSource::microphone},
           Row{kLiveParams + "&tag=prospects", AudioSource::microphone},
       }) {
    {
      std::lock_guard lock(mutex);
      asked.clear();
    }
    Client client;
    ASSERT_FALSE(client.open(service.port(), fresh_token(), row.query)) << row.query;
    client.audio(silence(0.2));
    close_stream(client);
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 1u) << row.query;
    EXPECT_EQ(asked[0], row.expected) << row.query;
  }
}

}  // namespace
}  // namespace vocaro::services
