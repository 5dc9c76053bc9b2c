/*
 * Reports finished connections to a StreamSupervisor and checks the effects it answers with: log
 * lines, events, a wait before the next attempt, or the end. Each call passes the outcome, how
 * long the connection was up, and whether a stop was requested. The supervisor carries its delay
 * and its attempt count from call to call, so the order of outcomes within a test matters, and
 * tests take a new supervisor where they need a clean start. Nothing really waits; a delay is just
 * a value in the list.
 */
#include "speech/supervisor.hpp"

#include <gtest/gtest.h>

namespace vocaro {
namespace {

using namespace std::chrono_literals;
using namespace supervise;
using Kind = ConnectionOutcome::Kind;

const ConnectionOutcome closed{Kind::closed_by_service, {}};
// The text after "connect: " ends up in the log lines expected below, while a plain close carries
// no error text at all.
const ConnectionOutcome refused = ConnectionOutcome::failure("connect: Connection refused");

std::string reconnecting(const char* delay, int attempt) {
  return "[vo-diag] user reconnecting in " + std::string(delay) + " (attempt " + std::to_string(attempt) + ")";
}

// The payload is JSON, so the label keeps its quotes inside the string.
const Emit reconnect_event{"vo:stt-reconnecting", "\"user\""};

// Only non-zero multiples of 1000ms turn into seconds: 1500ms stays as it is, and so does 0ms.
TEST(CompactDuration, WritesWholeSecondsInSeconds) {
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {250ms, "250ms"}, {500ms, "500ms"},   {1000ms, "1s"}, {2000ms, "2s"},  {4000ms, "4s"},
      {5000ms, "5s"},   {1500ms, "1500ms"}, {0ms, "0ms"},   {20000ms, "20s"}};
  for (const auto& [duration, text] : cases) EXPECT_EQ(compact_duration(duration), text);
}

// The delay doubles from 250ms, and the 8 s that would follow 4 s are capped at 5 s. Seven
// attempts are granted; the eighth outcome ends the stream. A connection that was up for 1 s is
// too short to reset either counter.
TEST(StreamSupervisor, GivesUpAfterTheEighthShortCloseWithoutTheErrorLine) {
  StreamSupervisor supervisor("user");
  const char* delays[] = {"250ms", "500ms", "1s", "2s", "4s", "5s", "5s"};
  const std::chrono::milliseconds waits[] = {250ms, 500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms};
  for (int attempt = 1; attempt <= 7; ++attempt) {
    std::vector<Effect> expected{Log{"[vo-diag] user deepgram socket closed unexpectedly"}, reconnect_event,
                                 Log{reconnecting(delays[attempt - 1], attempt)}, Wait{waits[attempt - 1]}};
    EXPECT_EQ(supervisor.on_outcome(closed, 1s, false), expected) << "attempt " << attempt;
  }
  // The closing list has neither a reconnect event nor a wait, and no "gave up" line, because a
  // close leaves no error to name.
  std::vector<Effect> give_up{
      Log{"[vo-diag] user deepgram socket closed unexpectedly"},
      Emit{"vo:call-error", "\"We lost the user audio and couldn't reconnect. Please end the call and start again.\""},
      End{}};
  EXPECT_EQ(supervisor.on_outcome(closed, 1s, false), give_up);
}

TEST(StreamSupervisor, GiveUpAfterAnErrorNamesTheLastError) {
  StreamSupervisor supervisor("prospect");
  for (int attempt = 1; attempt <= 7; ++attempt) {
    // An earlier close does not hide a later error, and an error before a close is forgotten.
    (void)supervisor.on_outcome(attempt == 3 ? closed : refused, 0s, false);
  }
  std::vector<Effect> give_up{
      Log{"[vocaro] stt stream (prospect) error: connect: Connection refused"},
      Log{"[stt] prospect stream gave up after reconnects: connect: Connection refused"},
      Emit{"vo:call-error",
           "\"We lost the prospect audio and couldn't reconnect. Please end the call and start again.\""},
      End{}};
  // An error as the last outcome adds the "gave up" line with its text. The close at attempt 3 has
  // no effect on that.
  EXPECT_EQ(supervisor.on_outcome(refused, 0s, false), give_up);

  StreamSupervisor after_close("user");
  for (int attempt = 1; attempt <= 7; ++attempt) (void)after_close.on_outcome(refused, 0s, false);
  // The reverse order: seven errors, then a close. Three effects instead of four mean that no
  // "gave up" line quotes an error from an earlier attempt.
  auto effects = after_close.on_outcome(closed, 0s, false);
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_EQ(std::get<Emit>(effects[1]).event, "vo:call-error");
}

TEST(StreamSupervisor, StableConnectionResetsDelayAndAttempts) {
  StreamSupervisor supervisor("user");
  (void)supervisor.on_outcome(refused, 0s, false);  // attempt 1, 250ms
  (void)supervisor.on_outcome(refused, 0s, false);  // attempt 2, 500ms
  // Twelve seconds up count as stable, so the wait is back at 250ms and the attempt shown is 0,
  // where a short connection would have given 1s and attempt 3.
  std::vector<Effect> after_stable{Log{"[vocaro] stt stream (user) error: receive: Connection reset by peer"},
                                   reconnect_event, Log{reconnecting("250ms", 0)}, Wait{250ms}};
  EXPECT_EQ(supervisor.on_outcome(ConnectionOutcome::failure("receive: Connection reset by peer"), 12s, false),
            after_stable);
  // The delay doubled after the wait even though the attempt counter restarted.
  auto next = supervisor.on_outcome(closed, 9999ms, false);
  // Index 2 is the reconnect line, after the outcome's own line and the event.
  EXPECT_EQ(next[2], Effect(Log{reconnecting("500ms", 1)}));
  // Exactly ten seconds counts as stable.
  next = supervisor.on_outcome(closed, 10s, false);
  EXPECT_EQ(next[2], Effect(Log{reconnecting("250ms", 0)}));
}

// Stability depends on the time connected, not on how the connection ended: the error text is the
// same in all cases and only the duration varies. An empty duration means the connection was never
// up.
TEST(StreamSupervisor, OnlyAConnectionThatWasUpTenSecondsIsStable) {
  const std::chrono::milliseconds delays[] = {250ms, 500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms};
  struct Case {
    const char* name;
    std::optional<std::chrono::steady_clock::duration> connected_for;
    bool stable;
  };
  const Case cases[] = {
      // An attempt that hung until the connect limit cost 10 s but never connected.
      {"never connected", std::nullopt, false},
      {"up for 9.999 s", 9999ms, false},
      {"up for 10 s", 10s, true},
      {"up for an hour", 1h, true},
  };
  for (const auto& c : cases) {
    StreamSupervisor supervisor("user");
    for (int attempt = 1; attempt <= 7; ++attempt) {
      auto effects = supervisor.on_outcome(ConnectionOutcome::failure("websocket handshake: timed out after 10s"),
                                           c.connected_for, false);
      // Stops the test at once on a wrong size, since the checks below index up to 3.
      ASSERT_EQ(effects.size(), 4u) << c.name;
      if (c.stable) {
        EXPECT_EQ(effects[2], Effect(Log{reconnecting("250ms", 0)})) << c.name;
        EXPECT_EQ(effects[3], Effect(Wait{250ms})) << c.name;
      } else {
        EXPECT_EQ(effects[3], Effect(Wait{delays[attempt - 1]})) << c.name;
      }
    }
    // The eighth outcome in a row. Unstable connections have used up their seven attempts and end
    // here; stable ones restart the count each time, so they can go on reconnecting.
    auto last = supervisor.on_outcome(ConnectionOutcome::failure("websocket handshake: timed out after 10s"),
                                      c.connected_for, false);
    EXPECT_EQ(std::holds_alternative<End>(last.back()), !c.stable) << c.name;
  }
}

// Either sign is enough. The end of audio needs no stop flag, and with the flag set even a refused
// connection yields a lone End, without the log line or event it would otherwise cause.
TEST(StreamSupervisor, EndsQuietlyOnStopOrEndOfAudio) {
  struct Case {
    ConnectionOutcome outcome;
    bool stop_flag;
  };
  const Case cases[] = {
      {{Kind::stop_requested, {}}, true},
      {{Kind::audio_ended, {}}, false},
      {refused, true},  // stop seen after a failure: no error line, no event
      {closed, true},
  };
  for (const auto& c : cases) {
    StreamSupervisor supervisor("user");
    EXPECT_EQ(supervisor.on_outcome(c.outcome, 0s, c.stop_flag), std::vector<Effect>{End{}});
  }
}

}  // namespace
}  // namespace vocaro
