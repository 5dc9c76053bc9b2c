// The WASAPI layer on a machine's audio, through Wine's PulseAudio driver here: scripts/tests.d/windows.sh
// starts a private daemon with a "Call Speaker" sink playing 880 Hz and a "Virtual Microphone" hearing
// 440 Hz. The prospect's side is the speaker's monitor opened as a capture endpoint, because Wine has
// no loopback capture; the loopback path itself is checked as far as Wine goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "audio/device_catalogue.hpp"
#include "audio/wasapi/wasapi_audio.hpp"

namespace vocaro {
namespace {

using namespace std::chrono_literals;

class Wasapi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_FAIL() << "run through scripts/tests.d/windows.sh (it starts the audio)";
    ASSERT_TRUE(audio.init_thread().ok());
    auto e = audio.enumerator();
    ASSERT_TRUE(e.ok()) << e.error();
    devices = std::move(*e);
  }
  void TearDown() override {
    devices.reset();
    audio.end_thread();
  }

  std::unique_ptr<AudioEndpoint> endpoint(Direction direction, const std::optional<std::string>& name) {
    std::vector<std::string> logged;
    auto found = resolve_endpoint(*devices, direction, name, [&](std::string_view l) { logged.emplace_back(l); });
    EXPECT_TRUE(logged.empty()) << logged.front();
    return found.ok() ? std::move(*found) : nullptr;
  }

  // Captures until a second of sound has arrived (Wine's stream takes a moment to start) and answers
  // its pitch from zero crossings.
  double heard_pitch(AudioEndpoint& source) {
    auto stream = source.open_capture();
    if (!stream.ok()) {
      ADD_FAILURE() << stream.error();
      return 0;
    }
    EXPECT_TRUE((*stream)->start().ok());
    std::vector<std::int16_t> samples;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (samples.size() < kSampleRate && std::chrono::steady_clock::now() < deadline) {
      auto frames = (*stream)->next_packet_frames();
      if (!frames.ok()) {
        ADD_FAILURE() << frames.error();
        break;
      }
      if (*frames == 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      auto packet = (*stream)->take_packet();
      if (!packet.ok()) {
        ADD_FAILURE() << packet.error();
        break;
      }
      const auto* pcm = reinterpret_cast<const std::int16_t*>(packet->bytes.data());
      for (std::uint32_t i = 0; i < packet->frames; ++i) {
        // Silence before the stream carries sound is skipped.
        if (!samples.empty() || std::abs(pcm[i]) > 1000) samples.push_back(pcm[i]);
      }
      EXPECT_TRUE((*stream)->release_packet().ok());
    }
    (*stream)->stop();
    if (samples.size() < kSampleRate) {
      ADD_FAILURE() << "only " << samples.size() << " samples of sound in 30 s";
      return 0;
    }
    int crossings = 0;
    for (std::size_t i = 1; i < kSampleRate; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0;  // per second
  }

  WasapiAudioSystem audio;
  std::unique_ptr<DeviceEnumerator> devices;
};

// Wine adds one "PulseAudio" endpoint per direction that follows the server's default device; the
// monitors of the sinks are capture endpoints of their own. Wine's order varies from run to run.
TEST_F(Wasapi, ListsTheEndpointsByTheirDescriptionsWithTheDefaults) {
  auto listed = list_audio_devices(audio);
  ASSERT_TRUE(listed.ok()) << listed.error();
  auto names = [](std::vector<AudioDeviceInfo> list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.name + (d.is_default ? " (default)" : ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(listed->inputs), (std::vector<std::string>{"Monitor of Call Speaker", "Monitor of Mic Feed",
                                                             "PulseAudio (default)", "Virtual Microphone"}));
  EXPECT_EQ(names(listed->outputs), (std::vector<std::string>{"Call Speaker", "Mic Feed", "PulseAudio (default)"}));
}

TEST_F(Wasapi, EachSideHearsItsOwnTone) {
  struct Case {
    std::optional<std::string> endpoint;
    double pitch;
  };
  // The user's microphone, chosen or the default, and the prospect's side: what the call speaker
  // plays, through its monitor.
  for (const Case& c :
       {Case{"Virtual Microphone", 440}, Case{std::nullopt, 440}, Case{"Monitor of Call Speaker", 880}}) {
    const std::string what = c.endpoint.value_or("the default microphone");
    auto source = endpoint(Direction::Capture, c.endpoint);
    ASSERT_TRUE(source) << what;
    double pitch = heard_pitch(*source);
    EXPECT_NEAR(pitch, c.pitch, c.pitch * 0.05) << what;
  }
}

// An endpoint id stands for its endpoint whatever side asks: the prospect's side, which searches playback
// endpoints by name, captures the call speaker's monitor when given its id, and an id that is no endpoint
// is not found.
TEST_F(Wasapi, AnEndpointIdChoosesThatEndpointForEitherSide) {
  auto monitor = endpoint(Direction::Capture, "Monitor of Call Speaker");
  ASSERT_TRUE(monitor);
  auto id = monitor->id();
  ASSERT_TRUE(id.ok()) << id.error();
  auto chosen = endpoint(Direction::Render, *id);
  ASSERT_TRUE(chosen);
  auto name = chosen->friendly_name();
  EXPECT_EQ(name.ok() ? *name : name.error(), "Monitor of Call Speaker");
  EXPECT_NEAR(heard_pitch(*chosen), 880, 880 * 0.05);

  std::vector<std::string> logged;
  const std::string unknown = "{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}";
  auto fallback =
      resolve_endpoint(*devices, Direction::Render, unknown, [&](std::string_view l) { logged.emplace_back(l); });
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(logged,
            std::vector<std::string>{"[vocaro] audio device '" + unknown + "' not found; using system default"});
}

TEST_F(Wasapi, LoopbackOfTheCallSpeakerIsInitialized) {
  auto speaker = endpoint(Direction::Render, "Call Speaker");
  ASSERT_TRUE(speaker);
  auto stream = speaker->open_capture();
  // Windows opens the loopback; Wine 8 initializes it but has no capture service behind it.
  if (!stream.ok()) {
    EXPECT_TRUE(stream.error().starts_with("capture client: 0x88890003")) << stream.error();
  }
}

}  // namespace
}  // namespace vocaro
