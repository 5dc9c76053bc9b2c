#include "speech/speech_stream.hpp"

#include <gtest/gtest.h>

#include "speech/stream_address.hpp"
#include "speech_stream_fixture.hpp"

// The stream against the stand-in service, whatever the platform's driver.

namespace vocaro::speech_test {
namespace {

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
    // The service can list a connection before its upgrade request has been read, so the wait asks
    // for a filled target as well as for a new entry.
    ASSERT_TRUE(
        service.wait_until([&](const Connections& all) { return all.size() > index && !all[index].target.empty(); }));
    auto connection = service.connections()[index];
    EXPECT_EQ(connection.target, c.target);
    EXPECT_EQ(connection.authorization, "Bearer " + token_);
    // The service keeps finished connections in its list, so the second case finds its own at
    // index 1. The fixture holds a single task, hence the first stream is ended before start()
    // puts another in its place.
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
    // Sizes vary so that merged or split chunks would show: index 0 gives 320 bytes, index 1 gives
    // 66, index 4 gives 258 and index 5 only 2. The index is also the seed, and 200 seeds fit in a
    // byte without repeating, so two chunks of equal size still differ in content and a swap is
    // caught.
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
  // The total in the log has to equal the sum of the chunk sizes: 67 chunks of 320 bytes and 133
  // smaller ones make 38794.
  EXPECT_TRUE(wait_for_lines("[vo-diag] user sent " + std::to_string(bytes) + " bytes to deepgram"));
}

TEST_F(SpeechStreamTest, DropsTheBacklogAtEveryConnection) {
  FakeSpeechService service([](int index) { return index == 0 ? Behaviour::close_after_handshake : Behaviour::serve; });
  auto [sender, receiver] = make_chunk_queue();
  // Queued before the stream exists, so the first connection already finds a backlog of 3 x 3200 =
  // 9600 bytes. This is why the test builds the queue itself and passes the receiver to start().
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(pcm(3200, i)));
  sender_.emplace(std::move(sender));
  auto opts = options();
  // Audio captured during the outage: sent from the runtime thread just as the wait begins.
  opts.reconnect_wait = [this](std::chrono::milliseconds) -> std::chrono::steady_clock::duration {
    // 30 x 3200 = 96000 bytes pile up while no connection is open, which is the figure the second
    // "dropped" line must name. The hook uses sender_, so that has to be set before the stream
    // starts.
    for (std::uint8_t i = 0; i < 30; ++i) sender_->send(pcm(3200, i));
    return 1ms;
  };
  start(service.url(), std::move(receiver), std::move(opts));
  // Waiting for the second "connected" line is not enough by itself: wait_connected also lets the
  // runtime finish its backlog pass. Without that, the two marker bytes sent next could be dropped
  // along with the backlog.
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
  // Checks the order too: the drop is logged directly after the connection is announced, so the
  // backlog goes before any live audio.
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
  // Two seconds cover five keep-alive periods of 400 ms. Each chunk must arrive before the next
  // one is sent, so audio keeps flowing without building up a queue.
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
  // The audio messages take positions 0 to sent - 1, so a first KeepAlive at position "sent" means
  // that none slipped in between them.
  EXPECT_EQ(first_keep_alive - received.begin(), static_cast<std::ptrdiff_t>(sent));
}

TEST_F(SpeechStreamTest, MutedSideKeepsAliveAtTheConfiguredCadence) {
  FakeSpeechService service;
  auto opts = options();
  opts.keepalive_period = 40ms;
  start(service.url(), std::move(opts));
  // Nothing has waited for the connection yet, so the condition must check for an empty list
  // before it looks at the first entry. Five messages at 40 ms take roughly 200 ms.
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
  // Only the last of the three messages yields an event. As messages are handled in the order they
  // arrive, seeing it means the long text and the broken JSON have already been dealt with and
  // logged.
  ASSERT_TRUE(wait_for_events(1));
  // The text is 400 bytes long, and the 320 that are kept are exactly 160 two-byte characters, so
  // the cut does not split one.
  EXPECT_EQ(lines_containing("dg: ")[0], "[vo-diag] user dg: " + long_text.substr(0, 320));
  EXPECT_EQ(lines_containing("dg: ")[1], "[vo-diag] user dg: [1,2");
  EXPECT_EQ(events(),
            (std::vector<std::pair<std::string, std::string>>{
                {"vo:transcript", R"({"speaker":"user","text":"hi there","isFinal":true,"speechFinal":false})"}}));
  EXPECT_EQ(service.connections().size(), 1u);
}

TEST_F(SpeechStreamTest, PassesTheServicesDroppedAudioWarningOnBetweenItsResults) {
  FakeSpeechService service;
  start(service.url(), options());
  wait_connected();
  service.send_text(R"({"channel":{"alternatives":[{"transcript":"we already"}]},"is_final":true})");
  service.send_text(R"({"type":"Warning","variant":"behind_real_time","description":"d","start":1.2,"duration":3.25})");
  service.send_text(R"({"channel":{"alternatives":[{"transcript":"next month"}]},"is_final":true})");
  // The gap must come between the two transcripts, where the audio went missing, and not be
  // collected at the end. The duration is in seconds: 3.25 becomes 3250 ms.
  ASSERT_TRUE(wait_for_events(3));
  EXPECT_EQ(events(),
            (std::vector<std::pair<std::string, std::string>>{
                {"vo:transcript", R"({"speaker":"user","text":"we already","isFinal":true,"speechFinal":false})"},
                {"vo:transcript-gap", R"({"speaker":"user","droppedMs":3250})"},
                {"vo:transcript", R"({"speaker":"user","text":"next month","isFinal":true,"speechFinal":false})"}}));
  EXPECT_EQ(service.connections().size(), 1u);
}

TEST_F(SpeechStreamTest, ResultArrivingWithTheStopFlagSetIsHandledBeforeCloseStream) {
  FakeSpeechService service;
  start(service.url(), options());
  wait_connected();
  // The flag goes up before the service sends its message, so the stream receives the message with
  // a stop already requested. The expected event shows that the message is still handled and not
  // thrown away.
  stop_->store(true);
  service.send_text(R"({"type":"UtteranceEnd"})");
  ASSERT_TRUE(task_.wait_for(30s));
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                          {"vo:transcript", R"({"speaker":"user","text":"","isFinal":true,"speechFinal":true})"}}));
  // The task ending only says that the stream is done; the service may not have recorded its last
  // message yet, so wait for it before reading the list.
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
  // Closing the sender right behind a chunk must not lose that chunk: the service has to see the
  // four bytes first and CloseStream second. An orderly end also causes no reconnect and no event.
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

// Holds the expectations shared by every way of running out of reconnects. The stream makes one
// first attempt and seven more, so errors or closes logged per attempt appear eight times while
// waits and "reconnecting" events appear seven times.
class GiveUpTest : public SpeechStreamTest {
 protected:
  void expect_give_up(const std::string& address, const std::optional<std::string>& gave_up_line) {
    start(address, options());
    ASSERT_TRUE(task_.wait_for(60s));
    // The delay doubles from 250 ms and is capped at 5 s: attempt 5 waits 4 s, and attempt 6 would
    // wait 8 s but gets 5 s. Together that is 17.75 s, which the hook records without really
    // waiting.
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
    // The "[stt]" line names the last error, so it is expected only where attempts failed with
    // one. When the service merely closed each connection, no such line may appear.
    if (gave_up_line) {
      EXPECT_EQ(stt, std::vector<std::string>{*gave_up_line});
    } else {
      EXPECT_TRUE(stt.empty());
    }
  }
};

TEST_F(GiveUpTest, ServiceClosingEveryConnectionGivesUpWithoutTheErrorLine) {
  FakeSpeechService service([](int) { return Behaviour::close_after_handshake; });
  // Each connection gets through its upgrade before it is closed, yet short-lived ones do not
  // reset the attempt count. Otherwise the stream would go on reconnecting and the task would not
  // end by itself.
  expect_give_up(service.url(), std::nullopt);
  EXPECT_EQ(lines_containing("closed unexpectedly").size(), 8u);
  EXPECT_EQ(service.connections().size(), 8u);
}

TEST_F(GiveUpTest, RefusedConnectionsGiveUpNamingTheLastError) {
  // The wording of a refused connection depends on the platform's driver, so it comes from
  // refused_connection_error() and not from a literal here.
  expect_give_up(refused_address(), "[stt] user stream gave up after reconnects: " + refused_connection_error());
  EXPECT_EQ(lines_containing("[vocaro] stt stream (user) error: " + refused_connection_error()).size(), 8u);
}

TEST_F(SpeechStreamTest, UnusableAddressOrTokenFailsEveryAttemptWithoutReachingTheService) {
  FakeSpeechService service;
  struct Case {
    std::string address;
    std::string token;
    std::string error_line;
  };
  // A line break or a DEL byte is not allowed in an HTTP header value, and the address with the
  // http scheme is not a WebSocket URL. Such input cannot improve by retrying, but it still goes
  // through the usual eight attempts and ends with the same give-up event.
  const Case cases[] = {
      {"http://127.0.0.1/listen", token_, "[vocaro] stt stream (user) error: address: not a valid WebSocket URL"},
      {service.url(), "tok\r\nX-Evil: 1",
       "[vocaro] stt stream (user) error: websocket handshake: the token cannot be sent as a header value"},
      {service.url(), std::string("tok\x7F"),
       "[vocaro] stt stream (user) error: websocket handshake: the token cannot be sent as a header value"},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = make_chunk_queue();
    // The previous case has waited for its task to end, so no stream is writing to these lists
    // now. Leftover lines would break the exact count of eight.
    lines_.clear();
    events_.clear();
    // Calls start_speech_stream directly because the fixture's start() always passes token_, while
    // the token differs per case here.
    task_ =
        start_speech_stream(runtime_, {"user", &emitter_, c.address, c.token, std::move(receiver), stop_}, options());
    ASSERT_TRUE(task_.wait_for(60s));
    EXPECT_EQ(lines_containing("error:"), std::vector<std::string>(8, c.error_line));
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back().second, give_up_payload);
  }
  // The service lists a connection even before it answers the upgrade, so an empty list means the
  // bad token was rejected before anything was sent.
  EXPECT_TRUE(service.connections().empty());
}

TEST_F(SpeechStreamTest, ConnectionThatLivedTwelveSecondsIsRetriedAsAttemptZero) {
  std::atomic<std::int64_t> offset_ms{0};
  FakeSpeechService service([](int index) { return index == 0 ? Behaviour::close_after_handshake : Behaviour::serve; });
  auto opts = options();
  auto record = opts.log;
  // Twelve seconds pass on the stream's clock once the first connection is up.
  opts.log = [&, record](std::string_view line) {
    // The check for zero makes the jump happen once; the second connection logs the same line and
    // must not move the clock again.
    if (line == "[vo-diag] user deepgram socket connected" && offset_ms == 0) offset_ms += 12000;
    record(line);
  };
  opts.now = [&] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_ms.load()); };
  start(service.url(), std::move(opts));
  wait_connected(2);
  // Attempts 0 and 1 both wait 250 ms, so the recorded wait alone could not tell a reset count
  // from a first retry; the number in the log line does.
  EXPECT_EQ(lines_containing("reconnecting in"),
            std::vector<std::string>{"[vo-diag] user reconnecting in 250ms (attempt 0)"});
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{250ms});
  // The stream's clock and log read this body's offset: end the stream before it goes.
  task_.abort();
  ASSERT_TRUE(task_.wait_for(30s));
}

TEST_F(SpeechStreamTest, StopDuringTheReconnectWaitEndsWithoutAnotherAttempt) {
  FakeSpeechService service([](int) { return Behaviour::close_after_handshake; });
  auto opts = options();
  opts.reconnect_wait = [this](std::chrono::milliseconds) -> std::chrono::steady_clock::duration {
    // Raises the flag from inside the wait hook, so the stop falls exactly between two
    // connections. The stream still gets a 20 ms wait and must look at the flag before connecting
    // again.
    stop_->store(true);
    return 20ms;
  };
  start(service.url(), std::move(opts));
  ASSERT_TRUE(task_.wait_for(30s));
  EXPECT_EQ(service.connections().size(), 1u);
  // "reconnecting" does not contain "connected", so this matches only the socket line and would
  // count 2 if another connection had been made.
  EXPECT_EQ(lines_containing("connected").size(), 1u);
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"vo:stt-reconnecting", "\"user\""}}));
}

TEST_F(SpeechStreamTest, EveryConnectionThatGetsThroughItsUpgradeIsAnnounced) {
  FakeSpeechService service([](int index) { return index == 0 ? Behaviour::close_after_handshake : Behaviour::serve; });
  start(service.url(), options());
  wait_connected(2);
  // These announcements are recorded apart from the other events, so the list below holds just the
  // single reconnect. The payload is a JSON string, which is why the quotes belong to it.
  EXPECT_EQ(connected(), (std::vector<std::string>{R"("user")", R"("user")"}));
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
    // With an hour to wait, only the abort can end the task within the ten seconds allowed below.
    opts.reconnect_wait = [](std::chrono::milliseconds) -> std::chrono::steady_clock::duration { return 1h; };
    start(service.url(), std::move(opts));
    if (c.wait_for_line.empty()) {
      // An upgrade that is never answered produces no "connected" line, so the service's own list
      // is the only sign that the stream is now connecting.
      ASSERT_TRUE(service.wait_until([](const Connections& all) { return !all.empty(); })) << c.name;
    } else {
      ASSERT_TRUE(wait_for_lines(c.wait_for_line)) << c.name;
    }
    task_.abort();
    EXPECT_TRUE(task_.wait_for(10s)) << c.name;
    EXPECT_EQ(service.connections().size(), 1u) << c.name;
    // Unlike the stop flag or the end of audio, an abort does not say goodbye: no CloseStream goes
    // out.
    if (c.behaviour == Behaviour::serve) {
      EXPECT_TRUE(service.connections()[0].received.empty()) << "nothing is sent after an abort";
    }
    // The first case also logs "connected", the very line the third one waits for. Left in place,
    // it would satisfy that wait at once and the abort could come before the stream is up.
    lines_.clear();
  }
}

// At the real limits: a service that goes silent without closing while audio flows is dropped after
// 20 s of silence (a driver that can ping has also pinged it after 10 s, unanswered).
TEST_F(SpeechStreamTest, SilentServiceIsDroppedAndReconnected) {
  FakeSpeechService service([](int index) { return index == 0 ? Behaviour::go_silent : Behaviour::serve; });
  // The silence is counted from the moment the stream connects, which is only known to lie after this;
  // a time taken once the test sees the connection can be late by a few milliseconds.
  const auto before_connecting = std::chrono::steady_clock::now();
  start(service.url(), options());
  wait_connected();
  std::atomic<bool> talking{true};
  // Audio needs a thread of its own because the test body is blocked waiting for the error line.
  // The counter is only a seed, so its wrapping after 255 does no harm.
  std::thread talker([&] {
    for (std::uint8_t i = 0; talking; ++i) {
      sender_->send(pcm(320, i));
      std::this_thread::sleep_for(100ms);
    }
  });
  // A failed ASSERT returns from the body at once, and destroying a joinable std::thread
  // terminates the process. This guard is declared last and so destroyed first: it clears the flag
  // and joins while both objects it refers to still exist.
  struct Quiet {
    std::atomic<bool>& talking;
    std::thread& talker;
    ~Quiet() {
      talking = false;
      talker.join();
    }
  } quiet{talking, talker};
  ASSERT_TRUE(wait_for_lines("[vocaro] stt stream (user) error: receive: nothing from the service for 20s", 1, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - before_connecting, 20s);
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
  // Without the hook the stream falls back on its own waiting, so the spacing seen by the service
  // is real.
  opts.reconnect_wait = nullptr;
  start(service.url(), std::move(opts));
  ASSERT_TRUE(service.wait_until([](const Connections& all) { return all.size() >= 3; }));
  auto all = service.connections();
  // Only lower bounds are checked, since connecting and scheduling add time on top of the delays
  // of 250 ms and 500 ms.
  EXPECT_GE(all[1].accepted_at - all[0].accepted_at, 250ms);
  EXPECT_GE(all[2].accepted_at - all[1].accepted_at, 500ms);
}

}  // namespace
}  // namespace vocaro::speech_test
