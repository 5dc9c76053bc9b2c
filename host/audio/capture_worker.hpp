#pragma once
// One side's capture thread: opens the endpoint, then drains it whenever audio may be waiting (every
// few milliseconds for a polling backend; on the sound server's own thread, once per fragment, for one
// that has such a thread, while the capture thread just waits for the end) and sends what arrived as
// whole-frame chunks on the side's queue until its stop flag is set or the reader is gone. A side whose
// capture fails is opened again, with growing delays, for as long as the call lasts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_system.hpp"
#include "audio/capture_restart.hpp"
#include "audio/level_meter.hpp"
#include "speech/chunk_queue.hpp"

namespace vocaro {

// How much audio one chunk carries: each send to the speech service costs a wake-up of the runtime
// and a message, so audio waits until `min_bytes` have arrived; a larger backlog leaves in pieces of
// at most `max_bytes`. Both even. The default sends whatever arrived.
struct ChunkBatch {
  std::size_t min_bytes = kBytesPerFrame;
  std::size_t max_bytes = SIZE_MAX - 1;
};

// 20 to 40 ms of audio a message: what the speech service recommends, and at most 20 ms more latency.
inline constexpr ChunkBatch kSpeechBatch{kSampleRate / 50 * kBytesPerFrame, kSampleRate / 25 * kBytesPerFrame};

// The poll loop's bookkeeping, free of any device: bytes in, even-sized chunks out, counters and the
// periodic progress line.
class CaptureBuffer {
 public:
  explicit CaptureBuffer(std::string label, ChunkBatch batch = {}) : label_(std::move(label)), batch_(batch) {}

  void append(std::span<const std::uint8_t> bytes, bool discontinuity);
  // The largest even-sized prefix up to the batch's most as one chunk (counted as sent), or nothing
  // while less than the batch's least is waiting; an odd byte waits.
  std::optional<AudioChunk> take_chunk();
  // What is left at the end of capture, even-sized, whatever the batch's least.
  std::optional<AudioChunk> take_rest();
  // Counts one poll; every 400th poll answers the progress line.
  std::optional<std::string> finish_poll();

  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::uint64_t discontinuities() const { return discontinuities_; }
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::optional<AudioChunk> take(std::size_t n);

  std::string label_;
  ChunkBatch batch_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t discontinuities_ = 0;
  std::uint32_t polls_ = 0;
};

struct CaptureWorkerSetup {
  std::string label;  // "user" (capture) or "prospect" (render, by loopback)
  Direction direction = Direction::Capture;
  std::optional<std::string> device;
  ChunkSender chunks;
  std::shared_ptr<const std::atomic<bool>> stop;
  std::function<void(std::string_view)> log;  // diagnostics lines
  std::chrono::milliseconds poll_interval{5};
  std::shared_ptr<EnvelopeRing> envelope{};  // the side's loudness for the call monitor; may be empty
  ChunkBatch batch{};
  RestartDelays restart{};  // after a failure to open or to read
};

// Runs on the worker's own thread until its stop flag is set or the reader has gone; ending drops the
// queue's sending end. A failure to open or to read opens the same device again after a delay (the
// default, for a side on the system default), marks the side lost on its envelope and logs
// "[vocaro] capture thread ({label}) failed: {failure}; opening it again" once per distinct failure.
void run_capture_worker(AudioSystem& audio, CaptureWorkerSetup setup);

}  // namespace vocaro
