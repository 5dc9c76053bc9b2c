#pragma once
// What the device catalogue and the capture engine need of a platform's audio system. Failures carry
// the platform's detail text only; callers add the name of the step that failed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "core/expected.hpp"

namespace vocaro {

// capture: microphones (the user); render: playback devices, captured by loopback (the prospect).
enum class Direction { Capture, Render };

// 16 kHz mono signed 16-bit little-endian: the only format a capture stream delivers.
inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::uint32_t kBytesPerFrame = 2;

struct CapturedPacket {
  std::span<const std::uint8_t> bytes;  // frames × 2 bytes, valid until the packet is released
  std::uint32_t frames = 0;
  bool discontinuity = false;
};

// A shared-mode capture in the fixed format, opened on one endpoint. Used by one thread.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual Status start() = 0;
  // Frames in the next packet; 0 when nothing is waiting.
  virtual Expected<std::uint32_t> next_packet_frames() = 0;
  virtual Expected<CapturedPacket> take_packet() = 0;
  virtual Status release_packet() = 0;
  // Between drains. A polling backend sleeps for the poll interval; one that the sound server wakes
  // returns once a batch of audio is waiting, the stream has changed or failed, or a short limit has
  // passed (so a stop flag is still seen while a device delivers nothing).
  virtual void wait_for_audio(std::chrono::milliseconds poll_interval) { std::this_thread::sleep_for(poll_interval); }
  // For a backend whose sound server has a thread of its own: `on_audio` runs there, one call at a
  // time, whenever audio may be waiting or the stream has changed or failed, and may use the stream's
  // other calls; the capture thread then has nothing to wake for. An empty function ends it, and once
  // that has returned it no longer runs. False, changing nothing, for a backend without such a thread.
  virtual bool set_audio_handler(std::function<void()> on_audio) {
    (void)on_audio;
    return false;
  }
  virtual void stop() = 0;
  // The name of the device now captured, once after the stream was moved to another device (the user
  // moved it, its device went away, or the default it follows changed); nothing otherwise.
  virtual std::optional<std::string> take_device_change() { return std::nullopt; }
  // True once the stream should give way to a new one opened the same way: the default it follows has
  // changed and the backend cannot move a stream. Any thread.
  virtual bool replaced() { return false; }
};

class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  virtual Expected<std::string> friendly_name() = 0;
  virtual Expected<std::string> id() = 0;
  // Opens (but does not start) a capture of this endpoint, by loopback for a render endpoint. Unlike
  // the other calls, the error text names its step: "audio client: …", "device period: …",
  // "initialize: …", "capture client: …" or "device watch: …".
  virtual Expected<std::unique_ptr<CaptureStream>> open_capture() = 0;
};

class EndpointCollection {
 public:
  virtual ~EndpointCollection() = default;
  virtual Expected<std::uint32_t> count() = 0;
  virtual Expected<std::unique_ptr<AudioEndpoint>> item(std::uint32_t index) = 0;
};

// Endpoint lookups, owned by the thread that created them.
class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  virtual Expected<std::unique_ptr<EndpointCollection>> active_endpoints(Direction direction) = 0;
  virtual Expected<std::unique_ptr<AudioEndpoint>> default_endpoint(Direction direction) = 0;
  // The active endpoint with this id, of whichever direction it is (a render endpoint is then captured
  // by loopback). A backend whose ids are not worth choosing by has none.
  virtual Expected<std::unique_ptr<AudioEndpoint>> endpoint_by_id(const std::string& id) {
    (void)id;
    return fail("no endpoint ids");
  }
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Called first on every thread that uses the system (COM's apartment on Windows).
  virtual Status init_thread() = 0;
  virtual void end_thread() {}
  virtual Expected<std::unique_ptr<DeviceEnumerator>> enumerator() = 0;
};

}  // namespace vocaro
