#include "audio/capture_worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "audio/device_catalogue.hpp"

namespace vocaro {

void CaptureBuffer::append(std::span<const std::uint8_t> bytes, bool discontinuity) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (discontinuity) ++discontinuities_;
}

std::optional<AudioChunk> CaptureBuffer::take_chunk() {
  std::size_t n = buffer_.size() & ~std::size_t{1};
  if (n < batch_.min_bytes) return std::nullopt;
  return take(std::min(n, batch_.max_bytes & ~std::size_t{1}));
}

std::optional<AudioChunk> CaptureBuffer::take_rest() { return take(buffer_.size() & ~std::size_t{1}); }

std::optional<AudioChunk> CaptureBuffer::take(std::size_t n) {
  if (n == 0) return std::nullopt;
  AudioChunk chunk(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  bytes_sent_ += n;
  return chunk;
}

std::optional<std::string> CaptureBuffer::finish_poll() {
  ++polls_;  // wraps, as the count only paces the progress line
  if (polls_ % 400 != 0) return std::nullopt;
  return "[vo-diag] " + label_ + " captured " + std::to_string(bytes_sent_) + " bytes total (" +
         std::to_string(discontinuities_) + " discontinuities)";
}

namespace {

std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One wake-up's work, wherever it runs: note a device change, drain the device into the buffer, send
// what makes whole batches and count the poll.
class Pump {
 public:
  Pump(CaptureStream& stream, CaptureWorkerSetup& setup)
      : stream_(stream), s_(setup), buffer_(setup.label, setup.batch) {
    if (s_.envelope) meter_.emplace(s_.envelope);
  }

  // False once capture must end: the device failed (`failure`) or the reader has gone.
  bool step() {
    // Asked before reading: what was read earlier came from the old device.
    if (auto moved = stream_.take_device_change()) {
      s_.log("[vo-diag] " + s_.label + " device changed: " + *moved);
      if (meter_) meter_->device_changed(steady_now_ms());  // the health rules judge the new device afresh
    }
    for (;;) {
      auto frames = stream_.next_packet_frames();
      if (!frames) {
        failure = "packet size: " + frames.error();
        return false;
      }
      if (*frames == 0) break;
      auto packet = stream_.take_packet();
      if (!packet) {
        failure = "read: " + packet.error();
        return false;
      }
      buffer_.append(packet->bytes, packet->discontinuity);
      if (auto released = stream_.release_packet(); !released) {
        failure = "read: " + released.error();
        return false;
      }
    }
    while (auto chunk = buffer_.take_chunk()) {
      if (!send(std::move(*chunk))) {
        reader_gone_ = true;  // a normal end
        return false;
      }
    }
    if (auto line = buffer_.finish_poll()) s_.log(*line);
    return true;
  }

  // Audio held back for a batch still goes out: the side's last words before a stop or a failure.
  void finish() {
    if (reader_gone_) return;
    if (auto rest = buffer_.take_rest()) (void)send(std::move(*rest));
  }

  std::optional<std::string> failure;

 private:
  bool send(AudioChunk chunk) {
    if (meter_) meter_->observe(chunk, steady_now_ms());
    return s_.chunks.send(std::move(chunk));
  }

  CaptureStream& stream_;
  CaptureWorkerSetup& s_;
  CaptureBuffer buffer_;
  std::optional<LevelMeter> meter_;
  bool reader_gone_ = false;
};

// How long a driven worker sleeps before it looks at its stop flag itself: the server's thread sees
// the flag at every fragment, so this only matters while a device delivers nothing.
constexpr std::chrono::milliseconds kDrivenStopCheck{250};

// Lets the sound server's thread pump the stream as audio arrives, and waits here until it ends or the
// stop flag is set. False when the stream has no such thread.
bool drive(CaptureStream& stream, Pump& pump, const std::atomic<bool>& stop) {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  bool done = false;  // the server's thread only: no step after the last
  const bool driven = stream.set_audio_handler([&] {
    if (done) return;
    if (!stop.load(std::memory_order_relaxed) && pump.step()) return;
    done = true;
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ended_cv.notify_one();
  });
  if (!driven) return false;
  {
    std::unique_lock lock(mutex);
    while (!ended && !stop.load(std::memory_order_relaxed)) ended_cv.wait_for(lock, kDrivenStopCheck);
  }
  stream.set_audio_handler({});
  return true;
}

// Opening and capturing; answers the failure text, or nothing for a normal end.
std::optional<std::string> capture(AudioSystem& audio, CaptureWorkerSetup& s) {
  if (auto ready = audio.init_thread(); !ready) return "COM init failed: " + ready.error();
  auto devices = audio.enumerator();
  if (!devices) return "enumerator: " + devices.error();
  auto endpoint = resolve_endpoint(**devices, s.direction, s.device, s.log);
  if (!endpoint) return endpoint.error();
  auto name = (*endpoint)->friendly_name();
  s.log("[vo-diag] " + s.label + " using device: " + (name ? *name : std::string("<unknown>")));

  auto stream = (*endpoint)->open_capture();
  if (!stream) return stream.error();
  if (auto started = (*stream)->start(); !started) return "start: " + started.error();
  s.log("[vo-diag] " + s.label + " capture started (bytes/frame=2)");

  Pump pump(**stream, s);
  if (!drive(**stream, pump, *s.stop)) {
    while (!s.stop->load(std::memory_order_relaxed) && pump.step()) (*stream)->wait_for_audio(s.poll_interval);
  }
  pump.finish();
  (*stream)->stop();
  return pump.failure;
}

}  // namespace

void run_capture_worker(AudioSystem& audio, CaptureWorkerSetup setup) {
  std::optional<std::string> failure;
  try {
    failure = capture(audio, setup);
  } catch (const std::exception& e) {
    failure = std::string("unexpected failure: ") + e.what();
  }
  if (failure) setup.log("[vocaro] capture thread (" + setup.label + ") exited: " + *failure);
  setup.chunks.close();
  audio.end_thread();
}

}  // namespace vocaro
