#pragma once
// The loudness of one side, worked out on its capture thread: every 20 ms of samples becomes one
// envelope bin (mean square and the steady-clock time of its last sample), handed to the call monitor
// through a small lock-free ring. Any capture loop can call `LevelMeter::observe` on each chunk it sends.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace vocaro {

inline constexpr std::uint32_t kEnvelopeBinMs = 20;
inline constexpr std::uint32_t kEnvelopeBinSamples = 16000 / 1000 * kEnvelopeBinMs;

struct EnvelopeBin {
  std::int64_t end_ms = 0;      // steady clock, milliseconds
  float mean_square = 0.0f;     // of the bin's samples, in squared sample units (full scale = 32768²)
  bool device_changed = false;  // marks the side's switch to another device, not audio
  bool capture_lost = false;    // marks the side's capture failing: no audio until the next bin
};

// One writer (a capture thread), one reader (the call monitor). Bins that find it full are dropped:
// the reader drains it four times a second and it holds ten seconds.
class EnvelopeRing {
 public:
  // Writer thread. False when full.
  bool push(const EnvelopeBin& bin);
  // Reader thread. Calls `take` with every waiting bin, oldest first.
  template <class F>
  void drain(F&& take) {
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint32_t head = head_.load(std::memory_order_acquire);
    for (; tail != head; ++tail) take(slots_[tail % kCapacity]);
    tail_.store(tail, std::memory_order_release);
  }

 private:
  static constexpr std::uint32_t kCapacity = 512;
  std::array<EnvelopeBin, kCapacity> slots_{};
  std::atomic<std::uint32_t> head_{0};
  std::atomic<std::uint32_t> tail_{0};
};

// Capture thread only.
class LevelMeter {
 public:
  explicit LevelMeter(std::shared_ptr<EnvelopeRing> out) : out_(std::move(out)) {}

  // Reads the chunk's little-endian 16-bit samples where they lie; `last_sample_ms` is the steady-clock
  // time at which the chunk's last sample was captured (its arrival, for a polled device).
  void observe(std::span<const std::uint8_t> pcm, std::int64_t last_sample_ms);
  // The side now captures another device; the monitor starts its waiting periods again.
  void device_changed(std::int64_t now_ms);
  // The side's capture failed and is being opened again; its next bin says that audio flows again.
  void capture_lost(std::int64_t now_ms);

 private:
  std::shared_ptr<EnvelopeRing> out_;
  std::int64_t sum_squares_ = 0;
  std::uint32_t samples_ = 0;
};

// Level of a mean square in dBFS (a full-scale square wave is 0 dBFS), -100 for digital silence.
double dbfs(double mean_square);
// One decimal, as the level event carries it.
double round_level(double db);

}  // namespace vocaro
