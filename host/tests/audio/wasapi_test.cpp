// The WASAPI layer on a machine's audio, through Wine's PulseAudio driver here: scripts/tests.d/windows.sh
// starts a private daemon with a "Call Speaker" sink playing 880 Hz and a "Virtual Microphone" hearing
// 440 Hz. The prospect's side is the speaker's monitor opened as a capture endpoint, because Wine has
// no loopback capture; the loopback path itself is checked as far as Wine goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio/capture_worker.hpp"
#include "audio/device_catalogue.hpp"
#include "audio/wasapi/endpoint_watch.hpp"
#include "audio/wasapi/wasapi_audio.hpp"
#include "core/win/win_text.hpp"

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

// How the watch reads what Windows tells of endpoints, for a stream on the default microphone and one
// on a chosen microphone. Windows calls it once per role, and with no id when the last endpoint went.
TEST(EndpointWatch, FlagsItsOwnEndpointsDepartureAndOnlyTheDefaultItFollows) {
  const wchar_t* ours = L"{0.0.1.00000000}.{aaaaaaaa-0000-0000-0000-000000000001}";
  const wchar_t* other = L"{0.0.1.00000000}.{bbbbbbbb-0000-0000-0000-000000000002}";
  struct Case {
    const char* name;
    bool on_default;
    std::function<void(IMMNotificationClient&)> tell;
    bool moved, gone;
  } cases[] = {
      {"the console default moves to a headset", true,
       [&](auto& c) { c.OnDefaultDeviceChanged(eCapture, eConsole, other); }, true, false},
      {"a chosen microphone ignores the default", false,
       [&](auto& c) { c.OnDefaultDeviceChanged(eCapture, eConsole, other); }, false, false},
      {"only the communications default moves", true,
       [&](auto& c) { c.OnDefaultDeviceChanged(eCapture, eCommunications, other); }, false, false},
      {"the playback default moves", true, [&](auto& c) { c.OnDefaultDeviceChanged(eRender, eConsole, other); }, false,
       false},
      {"the default is set again to the same endpoint, in other case", true,
       [&](auto& c) {
         c.OnDefaultDeviceChanged(eCapture, eConsole, L"{0.0.1.00000000}.{AAAAAAAA-0000-0000-0000-000000000001}");
       },
       false, false},
      {"the last microphone went: no default", true,
       [&](auto& c) { c.OnDefaultDeviceChanged(eCapture, eConsole, nullptr); }, false, false},
      {"our microphone unplugged", false, [&](auto& c) { c.OnDeviceStateChanged(ours, DEVICE_STATE_UNPLUGGED); }, false,
       true},
      {"our microphone disabled", true, [&](auto& c) { c.OnDeviceStateChanged(ours, DEVICE_STATE_DISABLED); }, false,
       true},
      {"our microphone removed", false, [&](auto& c) { c.OnDeviceRemoved(ours); }, false, true},
      {"another microphone unplugged", false, [&](auto& c) { c.OnDeviceStateChanged(other, DEVICE_STATE_UNPLUGGED); },
       false, false},
      {"our microphone active again, and one added", false,
       [&](auto& c) {
         c.OnDeviceStateChanged(ours, DEVICE_STATE_ACTIVE);
         c.OnDeviceAdded(other);
       },
       false, false},
  };
  for (const auto& c : cases) {
    auto* watch = new EndpointWatch(ours, c.on_default ? std::optional(eCapture) : std::nullopt);
    c.tell(*watch);
    EXPECT_EQ(watch->moved(), c.moved) << c.name;
    EXPECT_EQ(watch->gone(), c.gone) << c.name;
    watch->Release();
  }
}

// Wine keeps the default endpoints its audio settings chose under this key, by endpoint id, and tells
// registered clients when they change. Windows has no documented way for a program to set a default.
constexpr const wchar_t* kWineAudioKey = L"Software\\Wine\\Drivers\\winepulse.drv";

bool set_wine_default_input(const std::optional<std::string>& id) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kWineAudioKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LSTATUS status;
  if (id) {
    const std::wstring w = win::widen(*id);
    status = RegSetValueExW(key, L"DefaultInput", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                            static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(key, L"DefaultInput");
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The default microphone changed mid-call, as Wine's audio settings change it: the side on the default
// moves to the new one at once (no failure, no waiting) and a side on a chosen microphone stays. Run on
// its own (CTest), since every test here that opens the default would hear the change. Wine 8 tells
// clients of default changes only, never of an endpoint that went away (its endpoints are read once at
// start), so that path is checked above on the watch and in the worker's suite on the fake system.
class WasapiDefault : public Wasapi {
 protected:
  void SetUp() override {
    HKEY wine = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, KEY_READ, &wine) != ERROR_SUCCESS) {
      GTEST_SKIP() << "not under Wine: the default microphone is changed here through Wine's audio settings";
    }
    RegCloseKey(wine);
    ASSERT_TRUE(set_wine_default_input(std::nullopt)) << "a default left by an earlier run";
    Wasapi::SetUp();
  }
  void TearDown() override {
    set_wine_default_input(std::nullopt);
    Wasapi::TearDown();
  }
};

TEST_F(WasapiDefault, ASideOnTheDefaultMovesWithItAndAChosenOneStays) {
  auto chosen = endpoint(Direction::Capture, "Virtual Microphone");
  auto monitor = endpoint(Direction::Capture, "Monitor of Call Speaker");
  ASSERT_TRUE(chosen && monitor);
  auto monitor_id = monitor->id();
  ASSERT_TRUE(monitor_id.ok()) << monitor_id.error();
  auto chosen_stream = chosen->open_capture();
  ASSERT_TRUE(chosen_stream.ok()) << chosen_stream.error();

  std::mutex mutex;
  std::vector<std::string> lines;
  auto logged = [&](std::string_view start) {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  auto [sender, receiver] = make_chunk_queue();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([&, sender = std::move(sender)]() mutable {
    WasapiAudioSystem system;
    CaptureWorkerSetup setup{
        "user", Direction::Capture, std::nullopt, std::move(sender), stop, [&](std::string_view l) {
          std::lock_guard lock(mutex);
          lines.emplace_back(l);
        }};
    run_capture_worker(system, std::move(setup));
  });
  std::size_t chunks = 0, after_change = 0;
  bool changed = false;
  auto pump_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (receiver.try_take()) {
        ++chunks;
        if (changed) ++after_change;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return done();
  };
  EXPECT_TRUE(pump_until([&] { return chunks >= 10; }, 30s)) << "the default microphone's audio";
  ASSERT_TRUE(set_wine_default_input(*monitor_id));
  EXPECT_TRUE(pump_until([&] { return logged("[vo-diag] user device changed: "); }, 20s));
  changed = true;
  EXPECT_TRUE(pump_until([&] { return after_change >= 10; }, 30s)) << "the new default's audio";
  stop->store(true);
  worker.join();

  std::lock_guard lock(mutex);
  EXPECT_EQ(lines, (std::vector<std::string>{"[vo-diag] user using device: PulseAudio",
                                             "[vo-diag] user capture started (bytes/frame=2)",
                                             "[vo-diag] user device changed: Monitor of Call Speaker"}))
      << "no failure, no waiting";
  EXPECT_FALSE((*chosen_stream)->replaced()) << "the chosen microphone is not the default's";
}

}  // namespace
}  // namespace vocaro
