/*
 * Exercises audio capture from the inside out, with fake devices and a fake speech service in
 * place of real ones. The buffer and restart tests feed one object by hand and compare each
 * answer. The worker tests run a real capture thread against scripted devices and then look at its
 * log lines, its queued chunks and, in some, its loudness envelope. The relay tests step a
 * coroutine on an io_context, while the engine tests run whole calls and tell the two sides apart
 * by the byte value each fake device plays. Threaded tests wait for a condition with a time limit,
 * then stop the call or worker before counting what is left.
 */
#include "audio/capture_engine.hpp"

#include <gtest/gtest.h>
#include <map>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "audio/capture_worker.hpp"
#include "core/call_state.hpp"
#include "fake_audio.hpp"
#include "fake_speech_service.hpp"

namespace vocaro {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioSystem;
using test::FakePacket;
using testing::FakeSpeechService;

// Collects log lines from capture threads while the test thread may be reading them, so both paths
// take the lock.
class Lines {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(m_);
    lines_.emplace_back(line);
  }
  // Hands out a copy made under the lock, so the caller can search or iterate it while another
  // thread goes on logging.
  std::vector<std::string> all() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  // The returned function holds a bare pointer to this object, so the object must stay in place
  // and outlive every thread that was given the sink. run_worker joins its thread before its Lines
  // goes out of scope.
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) { add(l); };
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// Satisfies the engine's need for an emitter where no test looks at the events.
struct NullEmitter final : EventEmitter {
  void emit(std::string_view, std::string) noexcept override {}
};

TEST(CaptureBuffer, SendsWholeFramesAndKeepsAnOddByte) {
  // Built without a ChunkBatch, so whatever whole frames are pending leave at once. A frame here
  // is two bytes, which is why only an odd byte is ever left behind.
  CaptureBuffer b("user");
  struct Step {
    std::size_t bytes_in;
    bool discontinuity;
    std::size_t chunk_out;  // 0: no chunk
    std::size_t left;
  } steps[] = {{641, false, 640, 1}, {1, false, 2, 0}, {0, false, 0, 0}, {1, true, 0, 1}, {320, false, 320, 1}};
  // Each step builds on the byte left by the one before: 641 in sends 640 and keeps 1, then 1 more
  // completes a frame and sends 2. A single byte flagged as a discontinuity is kept, and 320 more
  // make 321, of which 320 leave. The total is 640 + 2 + 320 = 962.
  for (const auto& s : steps) {
    b.append(std::vector<std::uint8_t>(s.bytes_in, 7), s.discontinuity);
    auto chunk = b.take_chunk();
    EXPECT_EQ(chunk ? chunk->size() : 0u, s.chunk_out);
    EXPECT_EQ(b.pending(), s.left);
  }
  EXPECT_EQ(b.bytes_sent(), 962u);
  EXPECT_EQ(b.discontinuities(), 1u);
}

TEST(CaptureBuffer, BatchesHoldAudioUntilTheLeastAndSplitABacklogAtTheMost) {
  // The two limits are the least and the most bytes of one chunk. At 320 bytes per 10 ms they
  // stand for 20 ms and 40 ms.
  CaptureBuffer b("user", ChunkBatch{640, 1280});
  struct Step {
    std::size_t bytes_in;
    std::vector<std::size_t> chunks_out;  // take_chunk until it answers nothing
    std::size_t left;
  } steps[] = {
      {320, {}, 320},                // 10 ms waits for the next 10 ms
      {321, {640}, 1},               // 20 ms goes; the odd byte stays
      {639, {640}, 0},               // the odd byte completes a frame
      {3201, {1280, 1280, 640}, 1},  // a late wake-up's 100 ms leaves in 40, 40 and 20 ms
      {1500, {1280}, 221},           // what is under 20 ms waits for more
  };
  // The buffer carries over from step to step. The 1 byte left by the fourth step joins the 1500
  // of the fifth to make 1501; 1280 go, and the 221 that remain are under the least of 640 and so
  // stay.
  for (const auto& s : steps) {
    b.append(std::vector<std::uint8_t>(s.bytes_in, 7), false);
    std::vector<std::size_t> out;
    while (auto chunk = b.take_chunk()) out.push_back(chunk->size());
    EXPECT_EQ(out, s.chunks_out) << "after " << s.bytes_in << " bytes in";
    EXPECT_EQ(b.pending(), s.left) << "after " << s.bytes_in << " bytes in";
  }
  // take_rest ignores the least size but still keeps to whole frames: of the 221 bytes pending it
  // gives 220 and leaves the odd one.
  auto rest = b.take_rest();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 220u) << "the end of capture sends what a batch held back, whole frames only";
  EXPECT_EQ(b.pending(), 1u);
  // The steps put in 320 + 321 + 639 + 3201 + 1500 = 5981 bytes. The sum here is 5980, so only the
  // one byte still pending is unaccounted for.
  EXPECT_EQ(b.bytes_sent(), 640u * 2 + 1280u * 3 + 640u + 220u);
}

TEST(CaptureBuffer, ReportsProgressEvery400Polls) {
  CaptureBuffer b("prospect");
  b.append(std::vector<std::uint8_t>(32000, 0), false);
  (void)b.take_chunk();
  std::vector<std::string> lines;
  // 1200 polls hold three full runs of 400, hence three lines. No audio arrives in between, so the
  // three are identical: the report comes by poll count, whether or not the total has grown.
  for (int i = 0; i < 1200; ++i) {
    if (auto l = b.finish_poll()) lines.push_back(*l);
  }
  EXPECT_EQ(lines, std::vector<std::string>(3, "[vo-diag] prospect captured 32000 bytes total (0 discontinuities)"));
}

// Runs one worker until it ends or is stopped, and answers its log and what reached the queue.
struct WorkerRun {
  std::vector<std::string> lines;
  std::vector<AudioChunk> chunks;
};

// The worker is stopped through its flag once `chunks` chunks have arrived (after `line`, with both),
// or once a line starting with `line` has been logged; with neither, it must end by itself.
struct StopWhen {
  std::size_t chunks = 0;
  std::string line;
};

// Matches by prefix, so a caller can wait for a line whose tail varies, such as the failure text
// or the failure count.
bool logged(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(start); });
}

// Starts the worker on its own thread and plays the consumer on the calling one, moving chunks out
// of the queue until the condition in `when` holds. It then sets the stop flag, joins, and gathers
// what is left, so the result holds everything the worker logged and sent up to its end.
WorkerRun run_worker(FakeAudioSystem& sys, Direction direction, std::optional<std::string> device, StopWhen when = {},
                     std::shared_ptr<EnvelopeRing> envelope = {}, ChunkBatch batch = {}) {
  auto [sender, receiver] = make_chunk_queue();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Lines lines;
  // The sender is moved into the thread so that the test keeps no copy of it: the receiver can
  // only report the end once the worker's side has let go. The lambda is mutable because the
  // sender is moved on again into the setup. The other captures are references, which the join
  // below keeps valid.
  std::thread t([&, sender = std::move(sender)]() mutable {
    CaptureWorkerSetup setup{direction == Direction::Capture ? "user" : "prospect",
                             direction,
                             device,
                             std::move(sender),
                             stop,
                             lines.sink(),
                             1ms,
                             envelope};
    setup.batch = batch;
    run_capture_worker(sys, std::move(setup));
  });
  WorkerRun out;
  if (when.chunks > 0 || !when.line.empty()) {
    // A condition that is not met within 20 s ends the loop rather than hanging the test. The
    // worker is then stopped as usual, and the caller's own expectations show what did not happen.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Empty until the line is first seen, and then fixed, so that chunks taken later count towards
    // `when.chunks`. With `chunks` at 0 the loop ends on the same pass that sees the line.
    std::optional<std::size_t> at_line;  // chunks that had arrived when the line was logged
    while (std::chrono::steady_clock::now() < deadline) {
      if (when.line.empty()) {
        if (out.chunks.size() >= when.chunks) break;
      } else {
        if (!at_line && logged(lines.all(), when.line)) at_line = out.chunks.size();
        if (at_line && out.chunks.size() >= *at_line + when.chunks) break;
      }
      if (auto c = receiver.try_take()) {
        out.chunks.push_back(std::move(*c));
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    stop->store(true);
  }
  // The join comes before the last reading of the log and the queue, so that lines and chunks from
  // the worker's way out are included, such as the held-back rest of a batch.
  t.join();
  out.lines = lines.all();
  while (auto c = receiver.try_take()) out.chunks.push_back(std::move(*c));
  // Checked after the queue has been emptied and the thread has gone, when nothing further can
  // arrive.
  EXPECT_TRUE(receiver.finished()) << "ending the worker ends the side's audio";
  return out;
}

// Builds a new system for each call, with one capture and one render device that are also the
// defaults. Tests that loop over cases call it once per case, so a device broken by one case does
// not affect the next.
FakeAudioSystem one_mic(bool server_thread = false) {
  FakeAudioSystem sys;
  sys.server_thread = server_thread;
  sys.capture = {{test::device("m", "Mic")}, "m", "", ""};
  sys.render = {{test::device("s", "Speakers")}, "s", "", ""};
  return sys;
}

// Every capture behaviour holds both where the capture thread waits for audio itself and where the
// sound server's one thread reads every stream.
class CaptureWorker : public ::testing::TestWithParam<bool> {};

// Names the two parameter values in test output; both parameterised suites use it. gtest accepts
// only letters, digits and underscores in such names and requires them to be unique.
std::string read_by(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "ReadOnTheServerThread" : "ReadByTheCaptureThread";
}

INSTANTIATE_TEST_SUITE_P(Backends, CaptureWorker, ::testing::Bool(), read_by);

TEST_P(CaptureWorker, DeliversPacketsAsEvenChunksThenReportsALostDevice) {
  auto sys = one_mic(GetParam());
  auto& mic = sys.capture.devices[0];
  // The packets are odd on purpose. 321 bytes give a chunk of 320 and leave 1; the next 3 bytes
  // join it to make a chunk of 4. The second packet's discontinuity flag does not cost the held
  // byte.
  mic.packets = {{std::vector<std::uint8_t>(321, 1), false}, {std::vector<std::uint8_t>(3, 2), true}};
  mic.then_fail = "device unplugged";
  auto run = run_worker(sys, Direction::Capture, "Mic", {.line = "[vocaro] capture thread (user) failed"});
  // The whole log is compared, so an extra line fails the test too. The run stops at the first
  // failure line, before a reopening could add more.
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "[vo-diag] user using device: Mic", "[vo-diag] user capture started (bytes/frame=2)",
                           "[vocaro] capture thread (user) failed: packet size: device unplugged; opening it again"}));
  ASSERT_EQ(run.chunks.size(), 2u);
  EXPECT_EQ(run.chunks[0].size(), 320u);
  EXPECT_EQ(run.chunks[1].size(), 4u);
}

TEST_P(CaptureWorker, SendsBatchesAndTheHeldBackRestWhenTheDeviceFails) {
  auto sys = one_mic(GetParam());
  auto& mic = sys.capture.devices[0];
  // Packet i is filled with the value i, so the byte checks below can tell which packets a chunk
  // was made from.
  for (std::uint8_t i = 1; i <= 5; ++i) mic.packets.push_back({std::vector<std::uint8_t>(320, i), false});
  mic.then_fail = "device unplugged";
  auto run = run_worker(sys, Direction::Capture, "Mic", {.line = "[vocaro] capture thread (user) failed"}, {},
                        ChunkBatch{640, 1280});
  // Five 10 ms packets: two 20 ms messages, then the last 10 ms once the device has gone, in order.
  ASSERT_EQ(run.chunks.size(), 3u);
  const std::vector<std::size_t> sizes{run.chunks[0].size(), run.chunks[1].size(), run.chunks[2].size()};
  EXPECT_EQ(sizes, (std::vector<std::size_t>{640, 640, 320}));
  // The first chunk begins with packet 1 and ends with packet 2, so it is two packets joined in
  // order. The last chunk holds packet 5, which is under the least size on its own and goes out
  // only because the device failed.
  EXPECT_EQ(run.chunks[0][0], 1);
  EXPECT_EQ(run.chunks[0][639], 2);
  EXPECT_EQ(run.chunks[2][0], 5);
  EXPECT_EQ(run.lines.back(), "[vocaro] capture thread (user) failed: packet size: device unplugged; opening it again");
}

// Breaks one step of opening per case and expects the log to name that step. Opening failures take
// the same route as a device lost later: the line ends by announcing another attempt, and the
// worker lives on until its flag is set.
TEST_P(CaptureWorker, EachOpeningStepNamesItsFailure) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioSystem&)> setup;
    const char* exit_line;
  } cases[] = {
      {"thread init", [](auto& s) { s.init_error = "0x80010106"; }, "COM init failed: 0x80010106"},
      {"enumerator", [](auto& s) { s.enumerator_error = "no server"; }, "enumerator: no server"},
      {"no default", [](auto& s) { s.render.default_id.reset(); }, "default device: no default endpoint"},
      {"activation", [](auto& s) { s.render.devices[0].open_error = "audio client: 0x88890004 device invalidated"; },
       "audio client: 0x88890004 device invalidated"},
      {"start", [](auto& s) { s.render.devices[0].start_error = "busy"; }, "start: busy"},
  };
  // No device name is passed, so the worker goes through the default lookup, which the third case
  // needs in order to fail there. No case gets as far as audio, hence no chunks.
  for (const auto& c : cases) {
    auto sys = one_mic(GetParam());
    c.setup(sys);
    auto run = run_worker(sys, Direction::Render, std::nullopt, {.line = "[vocaro] capture thread (prospect) failed"});
    ASSERT_FALSE(run.lines.empty()) << c.name;
    EXPECT_EQ(run.lines.back(),
              std::string("[vocaro] capture thread (prospect) failed: ") + c.exit_line + "; opening it again")
        << c.name;
    EXPECT_TRUE(run.chunks.empty()) << c.name;
  }
}

TEST_P(CaptureWorker, UnknownDeviceFallsBackToTheDefaultAndStopsOnItsFlag) {
  auto sys = one_mic(GetParam());
  sys.render.devices[0].fill = 5;
  // No line to wait for, so the run ends on the third chunk. More than three may come back, since
  // the worker can queue others before it sees the flag.
  auto run = run_worker(sys, Direction::Render, "Old Speakers", {.chunks = 3, .line = {}});
  EXPECT_EQ(run.lines[0], "[vocaro] audio device 'Old Speakers' not found; using system default");
  EXPECT_EQ(run.lines[1], "[vo-diag] prospect using device: Speakers");
  EXPECT_GE(run.chunks.size(), 3u);
  for (const auto& c : run.chunks) EXPECT_EQ(c.size() % 2, 0u);
  EXPECT_EQ(run.lines.back(), "[vo-diag] prospect capture started (bytes/frame=2)") << "a stop is no failure";
}

TEST_P(CaptureWorker, ADeviceChangeMarksTheSidesLevelsBetweenTheTwoDevicesAudio) {
  struct Case {
    const char* name;
    std::size_t moved_after;  // packets delivered before the stream reports the move
    // The second case sets the move beyond the eight packets there are, so it never happens and
    // the same audio must give no marker.
    std::size_t markers;
  } cases[] = {{"moved after 40 ms of audio", 4, 1}, {"never moved", 99, 0}};
  for (const auto& c : cases) {
    auto sys = one_mic(GetParam());
    auto& mic = sys.capture.devices[0];
    // Eight 10 ms packets: the old device's samples of 0x0101, then the new one's of 0x0909.
    for (int i = 0; i < 8; ++i) {
      mic.packets.push_back({std::vector<std::uint8_t>(320, static_cast<std::uint8_t>(i < 4 ? 1 : 9)), false});
    }
    mic.moved_after = c.moved_after;
    mic.moved_to = "USB Headset";
    mic.then_fail = "gone";
    // The ring gets loudness bins next to the queued audio, and the test reads it only after
    // run_worker has joined the thread.
    auto ring = std::make_shared<EnvelopeRing>();
    auto run =
        run_worker(sys, Direction::Capture, std::nullopt, {.line = "[vocaro] capture thread (user) failed"}, ring);
    std::vector<std::string> bins;  // "marker" or the bin's loudness in whole dB
    ring->drain([&](const EnvelopeBin& b) {
      // A marker bin carries no loudness worth comparing, so the flags are looked at before the
      // level is worked out.
      bins.push_back(b.device_changed ? "marker"
                     : b.capture_lost ? "lost"
                                      : std::to_string(static_cast<int>(std::lround(dbfs(b.mean_square)))));
    });
    const auto marked = std::count(run.lines.begin(), run.lines.end(), "[vo-diag] user device changed: USB Headset");
    EXPECT_EQ(static_cast<std::size_t>(marked), c.markers) << c.name;
    EXPECT_EQ(run.chunks.size(), 8u) << c.name << ": no audio is lost at the change";
    // Two 10 ms packets make one bin, so eight packets give four. A sample of 0x0101 is 257, and
    // 257 / 32768 is about -42 dB; 0x0909 is 2313, about -23 dB. The marker must fall exactly
    // between the two levels, with no bin mixing both devices, and the closing "lost" comes from
    // the failure that ends the script.
    const std::vector<std::string> expected =
        c.markers ? std::vector<std::string>{"-42", "-42", "marker", "-23", "-23", "lost"}
                  : std::vector<std::string>{"-42", "-42", "-23", "-23", "lost"};
    EXPECT_EQ(bins, expected) << c.name;
  }
}

// A device that goes away mid-call and comes back: the side is marked lost once, each distinct failure is
// logged once however often the reopening is tried, and the first audio after it mends the side.
TEST_P(CaptureWorker, AnUnpluggedDeviceIsOpenedAgainUntilItIsBack) {
  struct Case {
    const char* name;
    std::optional<std::string> device;
    std::vector<std::string> failures;  // the failed lines' texts, in order
  } cases[] = {
      {"chosen by name", "Mic", {"packet size: 0x88890004 device invalidated", "device not found: Mic"}},
      {"the system default",
       std::nullopt,
       {"packet size: 0x88890004 device invalidated", "default device: no default endpoint"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sys = one_mic(GetParam());
    sys.capture.devices[0].fill = 3;
    auto ring = std::make_shared<EnvelopeRing>();
    // Waits for the first stream to start before pulling the device, so the first failure is a
    // lost stream and not a failed opening. The 100 ms lets some audio through first, which the
    // envelope check needs.
    std::thread fault([&] {
      sys.wait_for_events([](const auto& e) { return !e.empty(); }, 20s);
      std::this_thread::sleep_for(100ms);
      sys.unplugged = true;
      // Long enough for three reopenings (after 250, 500 and 1000 ms).
      std::this_thread::sleep_for(2s);
      sys.unplugged = false;
    });
    // Waits for the restored line and four chunks more, so the envelope has audio after the gap.
    // The stop flag is set only then, which is why the second "end Mic" follows.
    auto run =
        run_worker(sys, Direction::Capture, c.device, {.chunks = 4, .line = "[vo-diag] user capture restored"}, ring);
    fault.join();
    std::vector<std::string> failed;
    for (const auto& l : run.lines) {
      // Strips the fixed head and tail so that only the cause is compared. Lines of other kinds
      // are passed over.
      const std::string head = "[vocaro] capture thread (user) failed: ", tail = "; opening it again";
      if (l.starts_with(head) && l.ends_with(tail))
        failed.push_back(l.substr(head.size(), l.size() - head.size() - tail.size()));
    }
    EXPECT_EQ(failed, c.failures);
    // The first failure is the lost stream. Reopening is tried about 250, 750 and 1750 ms after
    // it, all within the 2 s outage, which makes four. The next try comes 2000 ms later, at about
    // 3750 ms, and succeeds. Only two texts are logged, because the three failed reopenings share
    // one.
    EXPECT_TRUE(logged(run.lines, "[vo-diag] user capture restored after 4 failures"));
    EXPECT_EQ(sys.events(), (std::vector<std::string>{"start Mic", "end Mic", "start Mic", "end Mic"}));
    // The envelope: audio, one lost marker, then audio again.
    std::vector<std::string> kinds;
    // Runs of equal kinds are folded into one entry, since the number of audio bins depends on
    // timing. A second lost marker with audio between would still show as an extra entry.
    ring->drain([&](const EnvelopeBin& b) {
      const std::string kind = b.capture_lost ? "lost" : "audio";
      if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    });
    EXPECT_EQ(kinds, (std::vector<std::string>{"audio", "lost", "audio"}));
  }
}

TEST_P(CaptureWorker, AStreamThatGivesWayIsOpenedAgainAtOnceAsADeviceChange) {
  auto sys = one_mic(GetParam());
  auto& mic = sys.capture.devices[0];
  for (int i = 0; i < 6; ++i) mic.packets.push_back({std::vector<std::uint8_t>(640, 1), false});
  // The first opening gives two packets and then gives way; the second plays all six from the
  // start. That is where the eight chunks awaited below come from.
  mic.replaced_after = 2;
  auto ring = std::make_shared<EnvelopeRing>();
  auto run = run_worker(sys, Direction::Capture, std::nullopt, {.chunks = 8, .line = {}}, ring);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"[vo-diag] user using device: Mic",
                                                 "[vo-diag] user capture started (bytes/frame=2)",
                                                 "[vo-diag] user device changed: Mic"}))
      << "no failure, no waiting";
  std::vector<std::string> kinds;
  ring->drain([&](const EnvelopeBin& b) {
    kinds.push_back(b.capture_lost ? "lost" : b.device_changed ? "marker" : "audio");
  });
  // Each packet is 640 bytes, or 20 ms, and fills one bin: two before the marker and six after. No
  // "lost" may appear, since a stream that gives way is not a failure.
  EXPECT_EQ(kinds, (std::vector<std::string>{"audio", "audio", "marker", "audio", "audio", "audio", "audio", "audio",
                                             "audio"}));
}

// Drives the restart policy with times passed in, so more than half a minute of outages is checked
// without waiting. While failures follow one another, each step's time is the previous time plus
// the wait that was answered.
TEST(CaptureRestart, DelaysDoubleToTheMostAndEachFailureIsToldOnce) {
  CaptureRestart r("prospect");
  struct Step {
    std::int64_t at_ms;
    const char* failure;  // nullptr: audio arrives
    std::int64_t wait_ms;
    bool lost;
    const char* line;
  } steps[] = {
      {0, "packet size: gone", 250, true,
       "[vocaro] capture thread (prospect) failed: packet size: gone; opening it again"},
      {250, "device not found: X", 500, false,
       "[vocaro] capture thread (prospect) failed: device not found: X; opening it again"},
      {750, "device not found: X", 1000, false, nullptr},
      {1750, "device not found: X", 2000, false, nullptr},
      {3750, "device not found: X", 4000, false, nullptr},
      {7750, "device not found: X", 5000, false, nullptr},
      {12750, "device not found: X", 5000, false, nullptr},
      {17750, nullptr, 0, false, "[vo-diag] prospect capture restored after 7 failures"},
      {17760, nullptr, 0, false, nullptr},
      // Failing again soon after: the same fault going on, so the delays go on growing.
      {18000, "packet size: gone", 5000, true,
       "[vocaro] capture thread (prospect) failed: packet size: gone; opening it again"},
      {23000, nullptr, 0, false, "[vo-diag] prospect capture restored after 1 failure"},
      // Ten seconds of audio since: a new fault starts from the shortest delay.
      {33000, "packet size: gone", 250, true,
       "[vocaro] capture thread (prospect) failed: packet size: gone; opening it again"},
  };
  // Seven failures come before the first restoring audio. Their waits double from 250 to 4000 ms,
  // and the next, which would be 8000, is held at 5000. The loss is reported on the first failure
  // of an outage only, and audio resets that: at 18000 both the report and the already known text
  // are given again, though the wait stays at 5000.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at_ms);
    if (!s.failure) {
      auto line = r.audio(s.at_ms);
      // "-" stands for no line on both sides, so an unexpected line and an absent one both fail
      // with readable text.
      EXPECT_EQ(line.value_or("-"), s.line ? s.line : "-");
      continue;
    }
    auto f = r.failed(s.failure, s.at_ms);
    EXPECT_EQ(f.wait.count(), s.wait_ms);
    EXPECT_EQ(f.report_lost, s.lost);
    EXPECT_EQ(f.line.value_or("-"), s.line ? s.line : "-");
  }
}

// The relay on its own: queues in, queues out, one io_context run by the test, so each step's outcome
// is settled before the next (no threads, no timing).
class MuteRelayTest : public ::testing::Test {
 public:
  // Has no thread of its own: the relay moves only while settle() runs, so a flag set between two
  // calls is in place before the relay meets the next chunk.
  boost::asio::io_context io;
  std::optional<ChunkSender> worker;
  std::optional<ChunkReceiver> stream;
  std::shared_ptr<std::atomic<bool>> call_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  TaskHandle relay;

  // Makes two queues and gives the relay the inner ends, while the test keeps the worker's sender
  // and the stream's receiver. The flags are made anew as well, because one test calls SetUp again
  // for each case and a stop flag left set would end the next relay early.
  void SetUp() override {
    call_stop = std::make_shared<std::atomic<bool>>(false);
    muted = std::make_shared<std::atomic<bool>>(false);
    auto [worker_tx, worker_rx] = make_chunk_queue();
    auto [stream_tx, stream_rx] = make_chunk_queue();
    worker.emplace(std::move(worker_tx));
    stream.emplace(std::move(stream_rx));
    relay = spawn_abortable(io.get_executor(),
                            run_mute_relay(std::move(worker_rx), std::move(stream_tx), call_stop, muted), "mute relay");
    // Lets the relay run up to its first wait before the test sends anything.
    settle();
  }
  void settle() {
    // An io_context that has run out of work counts as stopped, and poll() would then run nothing
    // until restart() is called. poll() runs what is ready and returns without waiting.
    io.restart();
    io.poll();
  }
  // Sends one chunk of `fill` from the worker side and answers the fills that reached the stream.
  std::vector<int> send(std::uint8_t fill) {
    EXPECT_TRUE(worker->send(AudioChunk(320, fill)));
    settle();
    std::vector<int> out;
    while (auto c = stream->try_take()) out.push_back((*c)[0]);
    return out;
  }
};

TEST_F(MuteRelayTest, DropsChunksOnlyWhileMutedAndNeverReplaysThem) {
  struct Step {
    bool muted;
    std::uint8_t fill;
    std::vector<int> forwarded;
  } steps[] = {
      {false, 1, {1}}, {false, 2, {2}}, {true, 3, {}}, {true, 4, {}}, {false, 5, {5}}, {true, 6, {}}, {false, 7, {7}},
  };
  // Chunks 3 and 4 arrive while muted; the step after sends 5 and must see only 5, so muted audio
  // is dropped and not saved for later.
  for (const auto& step : steps) {
    muted->store(step.muted);
    EXPECT_EQ(send(step.fill), step.forwarded) << "chunk " << int(step.fill);
  }
  EXPECT_FALSE(relay.finished());
}

TEST_F(MuteRelayTest, EndsWithTheCallTheWorkerOrTheStream) {
  struct Case {
    const char* name;
    std::function<void(MuteRelayTest&)> end;
  } cases[] = {
      {"call stop", [](MuteRelayTest& t) { t.call_stop->store(true); }},
      {"worker gone", [](MuteRelayTest& t) { t.worker.reset(); }},
      {"stream gone", [](MuteRelayTest& t) { t.stream.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture does not override TearDown, so it is SetUp that gives each case new queues,
    // flags and a new relay.
    TearDown();
    SetUp();
    // Shows that the relay was passing audio before the end, so the silence afterwards is caused
    // by the case.
    EXPECT_EQ(send(9), std::vector<int>{9});
    c.end(*this);
    // The result is ignored because in the "stream gone" case the relay may already have ended. In
    // the "worker gone" case there is no sender left to use.
    if (worker) (void)worker->send(AudioChunk(320, 10));  // what the stop flag meets next
    settle();
    EXPECT_TRUE(relay.finished());
    if (stream) {
      EXPECT_FALSE(stream->try_take()) << "nothing passes after the end";
      EXPECT_TRUE(stream->finished()) << "the stream learns that its audio has ended";
    }
  }
}

// Counts this process's live capture threads by the names Linux lists under /proc. Linux cuts
// thread names to 15 characters, and the 11-character prefix fits within that. A thread that ends
// between the listing and the read yields an empty name and is not counted.
int capture_threads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("vo-capture-")) ++n;
  }
  return n;
}

class EngineTest : public ::testing::TestWithParam<bool> {
 protected:
  FakeAudioSystem sys = one_mic(GetParam());
  FakeSpeechService service;
  Runtime runtime;
  NullEmitter emitter;
  Lines lines;
  // Declared last so that it is destroyed first: it was given the audio system, the runtime, the
  // emitter and a sink into `lines`, which must all still exist while it shuts down.
  std::unique_ptr<AudioCaptureEngine> engine;

  void SetUp() override {
    // The two values must differ, since the tests know a side only by its bytes.
    sys.render.devices[0].fill = 0x11;   // the prospect's bytes
    sys.capture.devices[0].fill = 0x22;  // the user's bytes
    engine = std::make_unique<AudioCaptureEngine>(sys, runtime, emitter, CaptureEngineOptions{5ms, {}, lines.sink()});
  }
  CallRequest request() { return {SttConfig{"tok", service.url() + "/v1/listen", {}}, std::nullopt, std::nullopt}; }

  // Binary bytes the service got from the side whose audio is `fill`.
  static std::size_t bytes_in(const std::vector<FakeSpeechService::Connection>& conns, std::uint8_t fill) {
    std::size_t n = 0;
    for (const auto& c : conns) {
      for (const auto& m : c.received) {
        if (m.binary && !m.data.empty() && static_cast<std::uint8_t>(m.data[0]) == fill) n += m.data.size();
      }
    }
    return n;
  }
  std::size_t bytes_of(std::uint8_t fill) { return bytes_in(service.connections(), fill); }
  bool wait_for_bytes(std::uint8_t fill, std::size_t more_than) {
    // The condition runs under the service's lock: read the connections it is handed.
    return service.wait_until([&](const auto& conns) { return bytes_in(conns, fill) > more_than; }, 20s);
  }
  // Thread names are set by the threads themselves, a moment after they start.
  static bool wait_for_capture_threads(int n) {
    // Gives up after 400 tries of 5 ms, about two seconds.
    for (int i = 0; i < 400; ++i) {
      if (capture_threads() == n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, EngineTest, ::testing::Bool(), read_by);

TEST_P(EngineTest, BothSidesStreamAndMuteDropsOnlyTheUsersAudio) {
  // No audio flows until the call is muted, so every user chunk meets the mute (the relay's own test
  // covers muting mid-stream).
  sys.paused = true;
  // Started while the devices are paused, and muted before they are let go: with the order
  // changed, user audio could reach the service ahead of the mute and break the zero check below.
  auto call = engine->start(request());
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_TRUE(wait_for_capture_threads(2));
  (*call)->set_muted(true);
  sys.paused = false;

  // A hundred of the prospect's chunks later, not one of the user's has reached the service.
  ASSERT_TRUE(wait_for_bytes(0x11, 100 * 320));
  // The prospect's 32000 bytes are the clock here: at 320 bytes per 10 ms they are a second of
  // audio, time in which user audio would have shown up too.
  EXPECT_EQ(bytes_of(0x22), 0u) << "no user audio while muted";

  (*call)->set_muted(false);
  ASSERT_TRUE(wait_for_bytes(0x22, 0)) << "the user's audio flows again once unmuted";

  (*call)->stop();
  (*call)->stop();
  // Read at once, without waiting, so stop() must not return until the capture threads have ended.
  // The second stop() must do no harm.
  EXPECT_EQ(capture_threads(), 0);
  EXPECT_EQ(sys.streams_open.load(), 0);
}

// The app's speech service hears the prospect's side as telephone audio: each side's stream names its side
// after the page's own parameters.
TEST_P(EngineTest, EachSidesStreamIsTaggedWithItsSide) {
  CallRequest with_params = request();
  with_params.config.params = {{"model", "general"}, {"endpointing", "300"}};
  auto call = engine->start(with_params);
  ASSERT_TRUE(call.ok()) << call.error();
  ASSERT_TRUE(wait_for_bytes(0x11, 0) && wait_for_bytes(0x22, 0));
  // Maps each side's byte value to the request target of the connection it came in on, as the
  // order in which the two sides connect is not fixed.
  std::map<std::uint8_t, std::string> targets;
  for (const auto& c : service.connections()) {
    for (const auto& m : c.received)
      if (m.binary && !m.data.empty()) targets[static_cast<std::uint8_t>(m.data[0])] = c.target;
  }
  EXPECT_EQ(targets[0x11], "/v1/listen?model=general&endpointing=300&tag=prospect");
  EXPECT_EQ(targets[0x22], "/v1/listen?model=general&endpointing=300&tag=user");
  (*call)->stop();
}

TEST_P(EngineTest, AFailedDeviceIsOpenedAgainOnItsOwnSide) {
  sys.capture.devices[0].fill = 0;
  // One opening yields 20 packets of 320 bytes, 6400 in all, and then fails. Waiting for more than
  // 6400 therefore proves that a reopened device's audio arrived as well.
  sys.capture.devices[0].packets.assign(20, FakePacket{std::vector<std::uint8_t>(320, 0x22), false});
  sys.capture.devices[0].then_fail = "device unplugged";
  auto call = engine->start(request());
  ASSERT_TRUE(call.ok());
  // The reopened device's audio goes on through the same speech stream: more than one opening's worth.
  ASSERT_TRUE(wait_for_bytes(0x22, 20 * 320));
  auto log = lines.all();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "[vocaro] capture thread (user) failed: packet size: device unplugged; opening it again"),
            log.end());
  EXPECT_EQ(service.connections().size(), 2u) << "neither side's speech stream was restarted";
  // The prospect's side goes on.
  std::size_t prospect = bytes_of(0x11);
  ASSERT_TRUE(wait_for_bytes(0x11, prospect));
  (*call)->stop();
  EXPECT_EQ(capture_threads(), 0);
}

TEST_P(EngineTest, ReplacingACallEndsTheOldThreadsFirst) {
  auto headset = test::device("h", "Headset");
  headset.fill = 0x33;
  sys.capture.devices.push_back(headset);
  auto two_started = [](const std::vector<std::string>& events) {
    return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.starts_with("start "); }) >= 2;
  };
  CallState calls(*engine);
  ASSERT_TRUE(calls.start(request()).ok());
  ASSERT_TRUE(sys.wait_for_events(two_started, 20s));
  // Marks where the first call's events end; everything after this index belongs to the
  // replacement.
  auto first_call = sys.events();

  auto second = request();
  second.mic_device = "Headset";
  ASSERT_TRUE(calls.start(second).ok());
  // What the replacing start began, after the first call's streams had ended.
  ASSERT_TRUE(sys.wait_for_events([&](const auto& events) { return events.size() >= first_call.size() + 4; }, 20s));
  auto events = sys.events();
  // Four new events are expected: the first two must be the ends and the next two the starts. Each
  // pair is sorted before comparing, because the two sides run on separate threads and either may
  // come first.
  std::vector<std::string> ended(events.begin() + static_cast<std::ptrdiff_t>(first_call.size()),
                                 events.begin() + static_cast<std::ptrdiff_t>(first_call.size()) + 2);
  std::vector<std::string> started(events.begin() + static_cast<std::ptrdiff_t>(first_call.size()) + 2, events.end());
  std::sort(first_call.begin(), first_call.end());
  std::sort(ended.begin(), ended.end());
  std::sort(started.begin(), started.end());
  EXPECT_EQ(first_call, (std::vector<std::string>{"start Mic", "start Speakers"}));
  EXPECT_EQ(ended, (std::vector<std::string>{"end Mic", "end Speakers"})) << "the old call ends before the new starts";
  EXPECT_EQ(started, (std::vector<std::string>{"start Headset", "start Speakers"}));
  EXPECT_TRUE(wait_for_capture_threads(2));
  ASSERT_TRUE(wait_for_bytes(0x33, 0)) << "the new call streams the headset";
  ASSERT_TRUE(calls.stop().ok());
  // Stopping with no call live still succeeds.
  ASSERT_TRUE(calls.stop().ok());
  EXPECT_EQ(capture_threads(), 0);
}

TEST_P(EngineTest, RestartingASideMovesOnlyThatSideToItsNewDevice) {
  auto headset = test::device("h", "Headset");
  headset.fill = 0x33;
  sys.capture.devices.push_back(headset);
  auto call = engine->start(request());
  ASSERT_TRUE(call.ok()) << call.error();
  ASSERT_TRUE(wait_for_bytes(0x22, 0));
  auto before = sys.events();

  auto fresh = request();
  fresh.config.token = "fresh";
  // The new token and the new device go in together, and the call object stays the same. The
  // events that follow must be the old microphone's end and then the headset's start, so the side
  // never has both open.
  ASSERT_TRUE((*call)->restart_side(SideRequest{CallSide::user, fresh.config, "Headset"}).ok());
  ASSERT_TRUE(wait_for_bytes(0x33, 0)) << "the user's side streams the headset";
  auto events = sys.events();
  std::vector<std::string> after(events.begin() + static_cast<std::ptrdiff_t>(before.size()), events.end());
  EXPECT_EQ(after, (std::vector<std::string>{"end Mic", "start Headset"})) << "the prospect's capture is untouched";
  EXPECT_TRUE(wait_for_capture_threads(2));
  // The prospect's side goes on streaming.
  std::size_t prospect = bytes_of(0x11);
  ASSERT_TRUE(wait_for_bytes(0x11, prospect));
  // The restarted side connected with the token it was given.
  EXPECT_TRUE(service.wait_until(
      [](const auto& conns) {
        // Matches the end of the header, after a space, so the scheme word in front of the token
        // does not matter.
        return std::any_of(conns.begin(), conns.end(),
                           [](const auto& c) { return c.authorization.ends_with(" fresh"); });
      },
      20s));

  (*call)->stop();
  EXPECT_EQ(capture_threads(), 0);
  // After stop() the request must be refused with an error, and the thread count after it shows
  // that nothing was started on the way.
  EXPECT_EQ((*call)->restart_side(SideRequest{CallSide::prospect, fresh.config, std::nullopt}).error(), "no live call");
  EXPECT_EQ(capture_threads(), 0);
}

TEST_P(EngineTest, AnAudioCheckCapturesBothSidesAndSendsNothingAway) {
  auto check = engine->start_check(std::nullopt, std::nullopt);
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(wait_for_capture_threads(2));
  // Both streams must be open before the pause that follows, so that the 200 ms are spent with
  // capture running and a connection would have had time to appear.
  ASSERT_TRUE(sys.wait_for_events(
      [](const auto& events) {
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.starts_with("start "); }) >= 2;
      },
      20s));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(service.connections().empty()) << "a check never reaches the speech service";
  (*check)->stop();
  EXPECT_EQ(capture_threads(), 0);
  EXPECT_EQ(sys.streams_open.load(), 0);
}

}  // namespace
}  // namespace vocaro
