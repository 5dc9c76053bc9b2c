#include "audio/capture_engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

class Lines {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(m_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) { add(l); };
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

struct NullEmitter final : EventEmitter {
  void emit(std::string_view, std::string) noexcept override {}
};

TEST(CaptureBuffer, SendsWholeFramesAndKeepsAnOddByte) {
  CaptureBuffer b("user");
  struct Step {
    std::size_t bytes_in;
    bool discontinuity;
    std::size_t chunk_out;  // 0: no chunk
    std::size_t left;
  } steps[] = {{641, false, 640, 1}, {1, false, 2, 0}, {0, false, 0, 0}, {1, true, 0, 1}, {320, false, 320, 1}};
  for (const auto& s : steps) {
    b.append(std::vector<std::uint8_t>(s.bytes_in, 7), s.discontinuity);
    auto chunk = b.take_chunk();
    EXPECT_EQ(chunk ? chunk->size() : 0u, s.chunk_out);
    EXPECT_EQ(b.pending(), s.left);
  }
  EXPECT_EQ(b.bytes_sent(), 962u);
  EXPECT_EQ(b.discontinuities(), 1u);
}

TEST(CaptureBuffer, ReportsProgressEvery400Polls) {
  CaptureBuffer b("prospect");
  b.append(std::vector<std::uint8_t>(32000, 0), false);
  (void)b.take_chunk();
  std::vector<std::string> lines;
  for (int i = 0; i < 1200; ++i) {
    if (auto l = b.finish_poll()) lines.push_back(*l);
  }
  EXPECT_EQ(lines, std::vector<std::string>(3, "[vo-diag] prospect captured 32000 bytes total (0 discontinuities)"));
}

// Runs one worker to its end (or until `stop_after`) and answers its log and what reached the queue.
struct WorkerRun {
  std::vector<std::string> lines;
  std::vector<AudioChunk> chunks;
};

WorkerRun run_worker(FakeAudioSystem& sys, Direction direction, std::optional<std::string> device,
                     std::chrono::milliseconds stop_after = 0ms) {
  auto [sender, receiver] = make_chunk_queue();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Lines lines;
  std::thread t([&, sender = std::move(sender)]() mutable {
    run_capture_worker(sys, {direction == Direction::Capture ? "user" : "prospect", direction, device,
                             std::move(sender), stop, lines.sink(), 1ms});
  });
  if (stop_after > 0ms) {
    std::this_thread::sleep_for(stop_after);
    stop->store(true);
  }
  t.join();
  WorkerRun out{lines.all(), {}};
  while (auto c = receiver.try_take()) out.chunks.push_back(std::move(*c));
  EXPECT_TRUE(receiver.finished()) << "ending the worker ends the side's audio";
  return out;
}

FakeAudioSystem one_mic() {
  FakeAudioSystem sys;
  sys.capture = {{test::device("m", "Mic")}, "m", "", ""};
  sys.render = {{test::device("s", "Speakers")}, "s", "", ""};
  return sys;
}

TEST(CaptureWorker, DeliversPacketsAsEvenChunksThenFailsOnALostDevice) {
  auto sys = one_mic();
  auto& mic = sys.capture.devices[0];
  mic.packets = {{std::vector<std::uint8_t>(321, 1), false}, {std::vector<std::uint8_t>(3, 2), true}};
  mic.then_fail = "device unplugged";
  auto run = run_worker(sys, Direction::Capture, "Mic");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"[vo-diag] user using device: Mic",
                                                  "[vo-diag] user capture started (bytes/frame=2)",
                                                  "[vocaro] capture thread (user) exited: packet size: device unplugged"}));
  ASSERT_EQ(run.chunks.size(), 2u);
  EXPECT_EQ(run.chunks[0].size(), 320u);
  EXPECT_EQ(run.chunks[1].size(), 4u);
}

TEST(CaptureWorker, EachOpeningStepNamesItsFailure) {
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
  for (const auto& c : cases) {
    auto sys = one_mic();
    c.setup(sys);
    auto run = run_worker(sys, Direction::Render, std::nullopt);
    ASSERT_FALSE(run.lines.empty()) << c.name;
    EXPECT_EQ(run.lines.back(), std::string("[vocaro] capture thread (prospect) exited: ") + c.exit_line) << c.name;
    EXPECT_TRUE(run.chunks.empty()) << c.name;
  }
}

TEST(CaptureWorker, UnknownDeviceFallsBackToTheDefaultAndStopsOnItsFlag) {
  auto sys = one_mic();
  sys.render.devices[0].fill = 5;
  auto run = run_worker(sys, Direction::Render, "Old Speakers", 100ms);
  EXPECT_EQ(run.lines[0], "[vocaro] audio device 'Old Speakers' not found; using system default");
  EXPECT_EQ(run.lines[1], "[vo-diag] prospect using device: Speakers");
  EXPECT_FALSE(run.chunks.empty());
  for (const auto& c : run.chunks) EXPECT_EQ(c.size() % 2, 0u);
  EXPECT_EQ(run.lines.back(), "[vo-diag] prospect capture started (bytes/frame=2)") << "a stop is no failure";
}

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

class EngineTest : public ::testing::Test {
 protected:
  FakeAudioSystem sys = one_mic();
  FakeSpeechService service;
  Runtime runtime;
  NullEmitter emitter;
  Lines lines;
  std::unique_ptr<AudioCaptureEngine> engine;

  void SetUp() override {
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
    for (int i = 0; i < 400; ++i) {
      if (capture_threads() == n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(EngineTest, BothSidesStreamAndMuteDropsOnlyTheUsersAudio) {
  auto call = engine->start(request());
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_TRUE(wait_for_capture_threads(2));
  ASSERT_TRUE(wait_for_bytes(0x11, 0));
  ASSERT_TRUE(wait_for_bytes(0x22, 0));

  (*call)->set_muted(true);
  std::this_thread::sleep_for(100ms);  // let chunks captured before the mute drain
  std::size_t user_at_mute = bytes_of(0x22), prospect_at_mute = bytes_of(0x11);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(bytes_of(0x22), user_at_mute) << "no user audio while muted";
  EXPECT_GT(bytes_of(0x11), prospect_at_mute) << "the prospect is never muted";

  (*call)->set_muted(false);
  ASSERT_TRUE(wait_for_bytes(0x22, user_at_mute));
  // Nothing from the muted stretch is replayed: the user's side grows only by live audio.
  EXPECT_LT(bytes_of(0x22) - user_at_mute, 32000u / 2);

  (*call)->stop();
  (*call)->stop();
  EXPECT_EQ(capture_threads(), 0);
  EXPECT_EQ(sys.streams_open.load(), 0);
}

TEST_F(EngineTest, AFailedDeviceEndsOnlyItsSide) {
  sys.capture.devices[0].fill = 0;
  sys.capture.devices[0].packets.assign(20, FakePacket{std::vector<std::uint8_t>(320, 0x22), false});
  sys.capture.devices[0].then_fail = "device unplugged";
  auto call = engine->start(request());
  ASSERT_TRUE(call.ok());
  // The user's stream closes its connection politely once its audio has ended…
  ASSERT_TRUE(service.wait_until(
      [](const auto& conns) {
        for (const auto& c : conns) {
          if (testing::count_text(c, R"({"type":"CloseStream"})") > 0) return true;
        }
        return false;
      },
      20s));
  auto log = lines.all();
  EXPECT_NE(std::find(log.begin(), log.end(), "[vocaro] capture thread (user) exited: packet size: device unplugged"),
            log.end());
  // …while the prospect's side goes on.
  std::size_t prospect = bytes_of(0x11);
  ASSERT_TRUE(wait_for_bytes(0x11, prospect));
  (*call)->stop();
}

TEST_F(EngineTest, ReplacingACallEndsTheOldThreadsFirst) {
  CallState calls(*engine);
  ASSERT_TRUE(calls.start(request()).ok());
  EXPECT_TRUE(wait_for_capture_threads(2));
  auto second = request();
  second.mic_device = "Mic";
  ASSERT_TRUE(calls.start(second).ok());
  // The old threads were joined before the new ones started: never more than two at once.
  EXPECT_LE(capture_threads(), 2);
  EXPECT_TRUE(wait_for_capture_threads(2));
  EXPECT_EQ(sys.streams_started.load() >= 2, true);
  ASSERT_TRUE(calls.stop().ok());
  ASSERT_TRUE(calls.stop().ok());
  EXPECT_EQ(capture_threads(), 0);
}

}  // namespace
}  // namespace vocaro
