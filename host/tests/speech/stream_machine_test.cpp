/*
 * Feeds scripted events with virtual times to a StreamMachine and compares the actions it returns,
 * so no socket, thread or sleep is involved. A test builds a machine, often already connected, and
 * hands it events in order, with WriteDone, Timer and Pong standing for what a driver would
 * report. State carries from one step to the next: a message, keep-alive or ping in flight holds
 * back later output, so a script completes it with WriteDone before it expects another send.
 * Action lists are mostly compared whole, which makes the order and any surplus action count as
 * well.
 */
#include "speech/stream_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vocaro {
namespace {

using namespace std::chrono_literals;
using namespace stream;
using Kind = ConnectionOutcome::Kind;
using Actions = std::vector<Action>;

// Zero of the virtual clock. Times in the scripts are offsets from it, so a deadline can be read
// straight off the milliseconds.
const TimePoint t0{};
const SendText keep_alive{R"({"type":"KeepAlive"})"};
const SendText close_stream{R"({"type":"CloseStream"})"};
// Holds the label "user", so it matches only machines built with that label; the outage test uses
// "prospect" and spells its line out.
const Log connected{"[vo-diag] user deepgram socket connected"};

// The fill byte tells chunks of equal size apart, which is how the tests notice a chunk sent out
// of order or one that should have been dropped.
Bytes pcm(std::size_t size, std::uint8_t fill = 1) { return Bytes(size, fill); }

// Names the alternative an action holds, for failure messages. A chunk shows only its size, so two
// sends that differ in fill alone look the same in the output although the comparison fails. A new
// kind of action needs a branch of its own here.
std::string describe(const Action& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Log>) return "Log{" + a.line + "}";
        if constexpr (std::is_same_v<A, Send>) return "Send{" + std::to_string(a.chunk.size()) + " bytes}";
        if constexpr (std::is_same_v<A, SendText>) return "SendText{" + a.text + "}";
        if constexpr (std::is_same_v<A, Ping>) return "Ping";
        if constexpr (std::is_same_v<A, Deliver>) return "Deliver{" + a.text + "}";
        if constexpr (std::is_same_v<A, Close>) return "Close{" + std::to_string(static_cast<int>(a.kind)) + "}";
        if constexpr (std::is_same_v<A, Fail>) return "Fail{" + a.error + "}";
      },
      action);
}

std::string describe(const Actions& actions) {
  std::string text;
  for (const auto& a : actions) text += describe(a) + " ";
  return text;
}

// One step of a script: at this time on the virtual clock, this event, exactly these actions.
struct Step {
  std::chrono::milliseconds at;
  Event event;
  Actions expected;
};

// Plays the steps on the caller's machine, which keeps its state afterwards for further checks. A
// mismatch does not stop the script, so one wrong step can make later ones fail too: read the
// first failure first. Step numbers in the message start at 0.
void run(StreamMachine& machine, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    auto actions = machine.handle(step.event, t0 + step.at);
    EXPECT_EQ(actions, step.expected) << "step " << i << " at " << step.at.count() << "ms: got " << describe(actions);
  }
}

// Connects at t0 exactly, so periods count from zero: the first keep-alive tick falls at 5000ms,
// and the first ping at 10000ms if nothing is heard before.
StreamMachine connected_machine() {
  StreamMachine machine("user");
  EXPECT_EQ(machine.handle(Connected{}, t0), Actions{connected});
  return machine;
}

TEST(StreamMachine, ForwardsOneChunkAtATimeAndCountsThem) {
  auto machine = connected_machine();
  run(machine, {
                   {10ms, ChunkAvailable{pcm(320, 1)}, {Send{pcm(320, 1)}}},
                   // The next chunk waits for the write before it.
                   {20ms, ChunkAvailable{pcm(320, 2)}, {}},
                   {30ms, ChunkAvailable{pcm(320, 3)}, {}},
                   {31ms, WriteDone{}, {Send{pcm(320, 2)}}},
                   {32ms, WriteDone{}, {Send{pcm(320, 3)}}},
                   {33ms, WriteDone{}, {}},
               });
  // Three chunks went in and three sends came out, so nothing may be left queued before the
  // counting part starts.
  EXPECT_EQ(machine.backlog_bytes(), 0u);
  // Every 200th chunk logs the bytes sent on this connection.
  for (int i = 3; i < 199; ++i) {
    (void)machine.handle(ChunkAvailable{pcm(100)}, t0 + 40ms);
    (void)machine.handle(WriteDone{}, t0 + 40ms);
  }
  // Three chunks are out already and the loop sends 196 more, so this is number 200. The total
  // includes the chunk about to go: 3 * 320 + 197 * 100 = 20660. The log line comes before the
  // send.
  EXPECT_EQ(machine.handle(ChunkAvailable{pcm(100)}, t0 + 50ms),
            (Actions{Log{"[vo-diag] user sent 20660 bytes to deepgram"}, Send{pcm(100)}}));
}

// Ticks are 5 s apart, and audio sent since the last one makes the next one silent. The pongs and
// the message are there to keep pings out of the script: with the pong at 1000ms the ping is due
// at 11000ms rather than at 10000ms, where it would disturb the expected keep-alive. Each
// keep-alive needs its WriteDone, since text takes the write slot just as audio does.
TEST(StreamMachine, KeepsAliveOnlyWhenNoAudioWentOutSinceTheLastTick) {
  auto machine = connected_machine();
  run(machine, {
                   // Muted: a KeepAlive every period, the first tick having been consumed at connection.
                   {1000ms, Pong{}, {}},
                   {4999ms, Timer{}, {}},
                   {5000ms, Timer{}, {keep_alive}},
                   {5001ms, WriteDone{}, {}},
                   {10000ms, Timer{}, {keep_alive}},
                   {10001ms, WriteDone{}, {}},
                   // Unmuted: the chunk goes at once, and the next tick sends nothing.
                   {12000ms, ChunkAvailable{pcm(320)}, {Send{pcm(320)}}},
                   {12001ms, WriteDone{}, {}},
                   {12002ms, MessageReceived{"{}"}, {Log{"[vo-diag] user dg: {}"}, Deliver{"{}"}}},
                   {15000ms, Timer{}, {}},
                   // A late tick pushes the next one back by its lateness.
                   {20000ms, Pong{}, {}},
                   {20500ms, Timer{}, {keep_alive}},
                   {20501ms, WriteDone{}, {}},
                   {25000ms, Timer{}, {}},
                   {25500ms, Timer{}, {keep_alive}},
               });
}

// Silence is measured from the last thing the service sent, be it a message or a pong: 10 s bring
// a ping, 20 s a failure. A write has a separate limit of 10 s from its own start. The cases set
// these clocks against each other to show which one decides.
TEST(StreamMachine, PingsAfterTenQuietSecondsAndFailsAfterTwenty) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Fail silent{"receive: nothing from the service for 20s"};
  // The odd tick times follow from late timers. In the first case the tick due at 5000ms is only
  // handled at 11999ms, where the earlier chunk silences it, so the next ones fall at 16999ms and
  // 21999ms. The pings come 10 s after the message at 2000ms and the pong at 13000ms. In the
  // stalled case the write started at 12000ms could last until 22000ms, but silence since 1000ms
  // ends the connection at 21000ms.
  const std::vector<Case> cases = {
      {"a pong answers the ping",
       {{2000ms, MessageReceived{"a"}, {Log{"[vo-diag] user dg: a"}, Deliver{"a"}}},
        {5000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {5001ms, WriteDone{}, {}},
        {11999ms, Timer{}, {}},
        {12000ms, Timer{}, {Ping{}}},
        {12001ms, WriteDone{}, {}},
        {13000ms, Pong{}, {}},
        {16999ms, Timer{}, {keep_alive}},
        {17000ms, WriteDone{}, {}},
        {21999ms, Timer{}, {keep_alive}},
        {22000ms, WriteDone{}, {}},
        {22999ms, Timer{}, {}},
        {23000ms, Timer{}, {Ping{}}}}},
      {"nothing answers",
       {{2000ms, Pong{}, {}},
        {5000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {5001ms, WriteDone{}, {}},
        {12000ms, Timer{}, {Ping{}}},
        {12001ms, WriteDone{}, {}},
        {17000ms, Timer{}, {keep_alive}},
        {17001ms, WriteDone{}, {}},
        {21999ms, Timer{}, {}},
        {22000ms, Timer{}, {silent}}}},
      {"a dead link stalls the write: the watchdog fails it all the same",
       {{1000ms, Pong{}, {}},
        {5000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {5001ms, WriteDone{}, {}},
        {11000ms, Timer{}, {Ping{}}},
        {11001ms, WriteDone{}, {}},
        // The socket's buffer is full from here on: this write never completes.
        {12000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {16000ms, Timer{}, {}},
        {20999ms, Timer{}, {}},
        {21000ms, Timer{}, {silent}}}},
      {"a service that talks but does not read: the write times out",
       {{3000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {8000ms, MessageReceived{"r"}, {Log{"[vo-diag] user dg: r"}, Deliver{"r"}}},
        {12999ms, Timer{}, {}},
        {13000ms, Timer{}, {Fail{"send: timed out after 10s"}}}}},
      {"a transport that times the write out itself",
       {{3000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {4000ms, WriteTimedOut{}, {Fail{"send: timed out after 10s"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case, because most scripts end in a failure that leaves the machine
    // disconnected.
    auto machine = connected_machine();
    run(machine, c.steps);
  }
}

// WinHTTP cannot ping: the service's silence counts only while audio goes out, which it answers.
TEST(StreamMachine, WithoutPingsSilenceCountsFromTheFirstAudioSentAfterTheServiceWasHeard) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Fail silent{"receive: nothing from the service for 20s"};
  // Keep-alives do not start the count, hence no failure after a muted minute. In the second case
  // it starts at 3000ms and the chunk at 4000ms does not move it, so the failure comes at 23000ms.
  // In the third the message at 20000ms clears it, the timer at 35000ms finds nothing to judge,
  // and the audio at 36000ms starts it anew, which gives 56000ms.
  const std::vector<Case> cases = {
      {"muted for a minute: keep-alives only, no verdict",
       {{5000ms, Timer{}, {keep_alive}},
        {5001ms, WriteDone{}, {}},
        {30000ms, Timer{}, {keep_alive}},
        {30001ms, WriteDone{}, {}},
        {60000ms, Timer{}, {keep_alive}}}},
      {"audio that goes unanswered for twenty seconds",
       {{3000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {3001ms, WriteDone{}, {}},
        {4000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {4001ms, WriteDone{}, {}},
        {22999ms, Timer{}, {}},
        {23000ms, Timer{}, {silent}}}},
      {"an answer restarts the count at the next audio",
       {{3000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {3001ms, WriteDone{}, {}},
        {20000ms, MessageReceived{"r"}, {Log{"[vo-diag] user dg: r"}, Deliver{"r"}}},
        {35000ms, Timer{}, {}},
        {36000ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {36001ms, WriteDone{}, {}},
        {55999ms, Timer{}, {}},
        {56000ms, Timer{}, {silent}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because connected_machine() uses the default limits. Only can_ping is
    // overridden here; the other limits keep their defaults.
    StreamMachine machine("user", StreamLimits{.can_ping = false});
    ASSERT_EQ(machine.handle(Connected{}, t0), Actions{connected});
    run(machine, c.steps);
  }
}

// The deadline is the earliest of the pending ones: keep-alive tick, ping and, while something is
// being written, the write limit. A driver that armed its timer for anything later would miss a
// decision.
TEST(StreamMachine, AsksForTheTimerWhenTheNextDecisionIsDue) {
  StreamMachine machine("user");
  EXPECT_EQ(machine.next_deadline(), std::nullopt);
  (void)machine.handle(Connected{}, t0);
  EXPECT_EQ(machine.next_deadline(), t0 + 5s);  // keep-alive tick
  (void)machine.handle(Timer{}, t0 + 5s);
  // The keep-alive sent at 5 s puts the write limit at 15 s, while the next tick and the ping both
  // fall at 10 s.
  EXPECT_EQ(machine.next_deadline(), t0 + 5s + 5s);  // the write limit is further off than the ping
  (void)machine.handle(WriteDone{}, t0 + 5001ms);
  (void)machine.handle(Pong{}, t0 + 9s);
  // WriteDone removed the write limit and the pong at 9 s moved the ping to 19 s, so the tick
  // alone sets this deadline.
  EXPECT_EQ(machine.next_deadline(), t0 + 10s);
  (void)machine.handle(Timer{}, t0 + 10s);       // keep-alive
  EXPECT_EQ(machine.next_deadline(), t0 + 15s);  // next tick; ping at 19 s, write limit at 20 s
  (void)machine.handle(ServiceClosed{}, t0 + 11s);
  // With the connection gone there is nothing left to time, as before the first connection.
  EXPECT_EQ(machine.next_deadline(), std::nullopt);
}

TEST(StreamMachine, EndsTheConnectionAsTheServiceOrTheLinkSays) {
  struct Case {
    Event event;
    Action ending;
  };
  const Case cases[] = {
      {ServiceClosed{}, Close{Kind::closed_by_service}},
      {ReceiveFailed{"Connection reset by peer"}, Fail{"receive: Connection reset by peer"}},
      {WriteFailed{"Broken pipe"}, Fail{"send: Broken pipe"}},
  };
  // The chunk leaves a write pending, so every ending arrives while a completion is still
  // outstanding. That is what makes the late WriteDone below a realistic event.
  for (const auto& c : cases) {
    auto machine = connected_machine();
    (void)machine.handle(ChunkAvailable{pcm(4)}, t0 + 1ms);
    EXPECT_EQ(machine.handle(c.event, t0 + 2ms), Actions{c.ending});
    // Late completions of the dropped connection decide nothing.
    EXPECT_EQ(machine.handle(WriteDone{}, t0 + 3ms), Actions{});
    // Thirty seconds are past both the write limit and the silence limit; a machine that kept its
    // clocks running would report a second failure here.
    EXPECT_EQ(machine.handle(Timer{}, t0 + 30s), Actions{});
    EXPECT_EQ(machine.handle(MessageReceived{"late"}, t0 + 31s), Actions{});
    EXPECT_FALSE(machine.connected());
  }
}

// Stop and the end of audio differ in what happens to queued chunks. Stop discards them and lets
// only the write in flight finish; the end of audio sends them all first. Either way the
// connection closes once CloseStream itself has been written, not when it is handed out.
TEST(StreamMachine, StopAndEndOfAudioSendCloseStreamAfterThePendingWrite) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first case the 3 byte chunk queued at 2ms is never sent, and the chunk arriving after
  // the stop is ignored. In the third, the chunk of the same size does go out before CloseStream.
  // A repeated stop sends no second CloseStream, and a failure while it is being written is
  // reported as a failure, not as a requested stop. Its write limit is the usual one: 1ms + 10 s =
  // 10001ms.
  const std::vector<Case> cases = {
      {"stop while a chunk is being written",
       {{1ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {2ms, ChunkAvailable{pcm(3)}, {}},
        {3ms, Stop{}, {}},
        {4ms, WriteDone{}, {close_stream}},
        {5ms, ChunkAvailable{pcm(4)}, {}},
        {6ms, Timer{}, {}},
        {7ms, WriteDone{}, {Close{Kind::stop_requested}}}}},
      {"a result before the stop is handed on first",
       {{1ms, MessageReceived{"x"}, {Log{"[vo-diag] user dg: x"}, Deliver{"x"}}},
        {1ms, Stop{}, {close_stream}},
        {2ms, Stop{}, {}},
        {3ms, WriteFailed{"Broken pipe"}, {Fail{"send: Broken pipe"}}}}},
      {"end of audio after the last chunks went out",
       {{1ms, ChunkAvailable{pcm(2)}, {Send{pcm(2)}}},
        {2ms, ChunkAvailable{pcm(3)}, {}},
        {3ms, AudioEnded{}, {}},
        {4ms, WriteDone{}, {Send{pcm(3)}}},
        {5ms, WriteDone{}, {close_stream}},
        {6ms, WriteDone{}, {Close{Kind::audio_ended}}}}},
      {"the close message that cannot be written in time",
       {{1ms, AudioEnded{}, {close_stream}}, {10001ms, Timer{}, {Fail{"send: timed out after 10s"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto machine = connected_machine();
    run(machine, c.steps);
  }
}

// The end of audio is remembered until there is a connection to close. The 640 bytes queued
// beforehand are dropped and logged even though this is the first connection, so CloseStream is
// the only thing sent.
TEST(StreamMachine, AudioEndedWhileDisconnectedClosesRightAfterTheNextConnection) {
  StreamMachine machine("user");
  run(machine,
      {
          {0ms, ChunkAvailable{pcm(640)}, {}},
          {1ms, AudioEnded{}, {}},
          {2ms, Connected{}, {connected, Log{"[vo-diag] user dropped 640 backlog bytes on reconnect"}, close_stream}},
      });
}

TEST(StreamMachine, OutageKeepsOnlyTheLastTwoSecondsAndReportsAllItDroppedAtTheReconnect) {
  StreamMachine machine("prospect");
  (void)machine.handle(Connected{}, t0);
  ASSERT_EQ(machine.handle(ServiceClosed{}, t0 + 1ms), Actions{Close{Kind::closed_by_service}});
  // Ten minutes of 10 ms chunks with nowhere to go.
  std::uint64_t most = 0;
  // Chunks are 10 ms apart on the virtual clock, matching the 320 bytes each holds. The queue
  // therefore settles at 200 chunks, 200 * 320 = 64000 bytes, and the loop tracks its peak because
  // the final size alone would not show an overshoot.
  for (int i = 0; i < 60'000; ++i) {
    auto actions = machine.handle(ChunkAvailable{pcm(320)}, t0 + 1s + i * 10ms);
    ASSERT_TRUE(actions.empty());
    most = std::max(most, machine.backlog_bytes());
  }
  EXPECT_EQ(most, 64'000u);  // 2 s of 16 kHz 16-bit mono
  // The count covers all 60000 chunks, 60000 * 320 = 19200000 bytes: those pushed out during the
  // outage and the 200 still queued at the reconnect. Nothing was logged while the outage lasted.
  EXPECT_EQ(machine.handle(Connected{}, t0 + 601s),
            (Actions{Log{"[vo-diag] prospect deepgram socket connected"},
                     Log{"[vo-diag] prospect dropped 19200000 backlog bytes on reconnect"}}));
  EXPECT_EQ(machine.backlog_bytes(), 0u);
  // Nothing stale follows: the next chunk is the first one sent.
  EXPECT_EQ(machine.handle(ChunkAvailable{pcm(320, 9)}, t0 + 601s + 5ms), Actions{Send{pcm(320, 9)}});
}

// Unlike a reconnect, a stall keeps the queue: what is still fresh enough is sent afterwards, and
// only the older part is lost.
TEST(StreamMachine, StalledWriteKeepsTheLastTwoSecondsWithOneLinePerStall) {
  auto machine = connected_machine();
  (void)machine.handle(Pong{}, t0);
  ASSERT_EQ(machine.handle(ChunkAvailable{pcm(320, 0)}, t0 + 10ms), Actions{Send{pcm(320, 0)}});
  // The write stalls for 3 s while audio keeps coming; the service still answers pings meanwhile.
  std::uint64_t most = 0;
  // The fill wraps at 256, so chunk 257 has the fill of chunk 1. The 200 chunks that survive, 101
  // to 300, still have distinct fills, which is what the order check below relies on.
  for (int i = 1; i <= 300; ++i) {
    auto at = t0 + 10ms + i * 10ms;
    if (i % 50 == 0) (void)machine.handle(Pong{}, at);
    ASSERT_TRUE(machine.handle(ChunkAvailable{pcm(320, static_cast<std::uint8_t>(i))}, at).empty());
    most = std::max(most, machine.backlog_bytes());
  }
  EXPECT_EQ(most, 64'000u);
  // Sending resumes with the oldest chunk that is not yet stale, then catches up.
  auto resumed = t0 + 3010ms;
  // Exactly one action: the loss is not logged yet at the first send after the stall.
  auto actions = machine.handle(WriteDone{}, resumed);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<Send>(actions[0]).chunk, pcm(320, 101));
  std::vector<std::string> lines;
  for (int i = 102; i <= 300; ++i) {
    actions = machine.handle(WriteDone{}, resumed + 1ms);
    // Log lines come before the send in the same list, so the chunk is looked for at the back and
    // the lines are gathered on the way.
    for (const auto& a : actions) {
      if (auto* log = std::get_if<Log>(&a)) lines.push_back(log->line);
    }
    ASSERT_EQ(std::get<Send>(actions.back()).chunk, pcm(320, static_cast<std::uint8_t>(i)));
  }
  // Chunk 0 and then chunks 101 to 299 make 200 sends, so the byte line reads 200 * 320 = 64000.
  // Chunks 1 to 100 were lost, 100 * 320 = 32000 bytes, reported once for the whole stall.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[vo-diag] user sent 64000 bytes to deepgram",
                       "[vo-diag] user dropped 32000 backlog bytes older than 2s while sending stalled"}));
  EXPECT_EQ(machine.handle(WriteDone{}, resumed + 2ms), Actions{});
}

// The limit counts characters, not bytes: 160 two-byte characters are 320 bytes. A cut at 160
// bytes would keep just 80 of them. Only the log is shortened; the delivered text stays whole.
TEST(StreamMachine, LogsServiceTextCutToOneHundredSixtyCharacters) {
  auto machine = connected_machine();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "\xC3\xBC";  // "ü": two bytes, one character
  auto actions = machine.handle(MessageReceived{text}, t0 + 1ms);
  EXPECT_EQ(actions, (Actions{Log{"[vo-diag] user dg: " + text.substr(0, 320)}, Deliver{text}}));
}

}  // namespace
}  // namespace vocaro
