#pragma once
// A scripted audio system: endpoints, failures at any step, and packet sequences per device.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_system.hpp"
#include "core/thread_name.hpp"

namespace vocaro::test {

struct FakePacket {
  std::vector<std::uint8_t> bytes;
  bool discontinuity = false;
};

struct FakeDevice {
  std::string id;
  std::string name;
  bool item_fails = false;
  bool name_fails = false;
  bool id_fails = false;
  std::string open_error;  // full text, as a backend names its step
  std::string start_error;
  // Delivered one packet per poll, then either nothing forever or `then_fail` on the size query.
  std::vector<FakePacket> packets;
  std::string then_fail;
  std::uint8_t fill = 0;  // when set, an endless 320-byte packet of this byte every poll
  // After this many packets, the stream reports once that it now captures `moved_to`.
  std::size_t moved_after = SIZE_MAX;
  std::string moved_to;
  // After this many packets, the first stream of the system to get there gives way to a new one (the
  // default it followed changed).
  std::size_t replaced_after = SIZE_MAX;
};

inline FakeDevice device(std::string id, std::string name) {
  FakeDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

struct FakeDirection {
  std::vector<FakeDevice> devices;
  std::optional<std::string> default_id;  // nullopt: the default lookup fails
  std::string collection_error;
  std::string count_error;
};

// A sound server's own thread, shared by every stream of a system: each handler runs about every
// millisecond, all of them one after another under one lock, as a real server's event thread would.
class FakeServerThread {
 public:
  ~FakeServerThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }
  // Sets (or, empty, removes) the handler of `stream`; once a removal returns, it no longer runs.
  void set(const void* stream, std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    if (handler) {
      handlers_[stream] = std::move(handler);
    } else {
      handlers_.erase(stream);
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    // A new thread inherits its creator's name: this one is no capture thread.
    set_current_thread_name("fake-server");
    std::unique_lock lock(mutex_);
    while (!quit_) {
      for (auto& [stream, handler] : handlers_) handler();
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::map<const void*, std::function<void()>> handlers_;
  bool quit_ = false;
  std::thread thread_;
};

class FakeAudioSystem final : public AudioSystem {
 public:
  FakeDirection capture, render;
  std::string init_error;
  std::string enumerator_error;
  bool enumerator_throws = false;
  // When set, streams are read on one shared server thread instead of by their capture threads.
  bool server_thread = false;
  std::atomic<int> streams_open{0};
  std::atomic<int> streams_started{0};
  // While set, every device delivers nothing (as if silent and idle).
  std::atomic<bool> paused{false};
  // While set, every device is gone: open streams fail, lookups find nothing and openings fail.
  std::atomic<bool> unplugged{false};
  std::atomic<bool> replaced_once{false};

  // "start <name>" and "end <name>" per capture stream, in the order they happened.
  void record(std::string event) {
    std::lock_guard lock(events_mutex_);
    events_.push_back(std::move(event));
    events_changed_.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  bool wait_for_events(const std::function<bool(const std::vector<std::string>&)>& done,
                       std::chrono::seconds timeout) const {
    std::unique_lock lock(events_mutex_);
    return events_changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  FakeAudioSystem() = default;
  // Scripts are copied; the counters start afresh.
  FakeAudioSystem(const FakeAudioSystem& other)
      : capture(other.capture),
        render(other.render),
        init_error(other.init_error),
        enumerator_error(other.enumerator_error),
        enumerator_throws(other.enumerator_throws),
        server_thread(other.server_thread) {}

  Status init_thread() override {
    if (!init_error.empty()) return fail(init_error);
    return ok_status();
  }
  Expected<std::unique_ptr<DeviceEnumerator>> enumerator() override;

  const FakeDirection& of(Direction d) const { return d == Direction::Capture ? capture : render; }

  FakeServerThread& server() {
    std::lock_guard lock(server_mutex_);
    if (!server_) server_ = std::make_unique<FakeServerThread>();
    return *server_;
  }

 private:
  std::mutex server_mutex_;
  std::unique_ptr<FakeServerThread> server_;
  mutable std::mutex events_mutex_;
  mutable std::condition_variable events_changed_;
  std::vector<std::string> events_;
};

class FakeStream final : public CaptureStream {
 public:
  FakeStream(FakeAudioSystem& sys, FakeDevice device) : sys_(sys), device_(std::move(device)) { ++sys_.streams_open; }
  ~FakeStream() override {
    if (driven_) sys_.server().set(this, {});
    --sys_.streams_open;
    if (started_) sys_.record("end " + device_.name);
  }
  Status start() override {
    if (!device_.start_error.empty()) return fail(device_.start_error);
    ++sys_.streams_started;
    started_ = true;
    sys_.record("start " + device_.name);
    return ok_status();
  }
  Expected<std::uint32_t> next_packet_frames() override {
    // One packet per poll: the query right after a release ends the worker's drain.
    if (taken_) {
      taken_ = false;
      return 0u;
    }
    if (sys_.unplugged) return fail("0x88890004 device invalidated");
    if (sys_.paused) return 0u;
    if (device_.fill) {
      current_ = FakePacket{std::vector<std::uint8_t>(320, device_.fill), false};
      return 160u;
    }
    if (next_ < device_.packets.size()) {
      current_ = device_.packets[next_];
      return static_cast<std::uint32_t>((current_.bytes.size() + 1) / 2);
    }
    if (!device_.then_fail.empty()) return fail(device_.then_fail);
    return 0u;
  }
  Expected<CapturedPacket> take_packet() override {
    return CapturedPacket{current_.bytes, static_cast<std::uint32_t>(current_.bytes.size() / 2),
                          current_.discontinuity};
  }
  Status release_packet() override {
    if (!device_.fill) ++next_;
    taken_ = true;
    return ok_status();
  }
  void stop() override {}
  bool set_audio_handler(std::function<void()> on_audio) override {
    if (!sys_.server_thread) return false;
    driven_ = true;
    sys_.server().set(this, std::move(on_audio));
    return true;
  }
  bool replaced() override {
    if (!replaced_ && next_ >= device_.replaced_after && !sys_.replaced_once.exchange(true)) replaced_ = true;
    return replaced_;
  }
  std::optional<std::string> take_device_change() override {
    if (moved_reported_ || next_ < device_.moved_after) return std::nullopt;
    moved_reported_ = true;
    return device_.moved_to;
  }

 private:
  FakeAudioSystem& sys_;
  FakeDevice device_;
  std::atomic<std::size_t> next_ = 0;  // the capture thread may ask replaced() while the server reads
  FakePacket current_;
  bool taken_ = false;
  bool started_ = false;
  bool moved_reported_ = false;
  bool driven_ = false;
  std::atomic<bool> replaced_{false};
};

}  // namespace vocaro::test
