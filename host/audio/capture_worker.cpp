#include "audio/capture_worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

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
  Pump(CaptureStream& stream, CaptureWorkerSetup& setup, LevelMeter* meter, CaptureRestart& restart)
      : stream_(stream), s_(setup), buffer_(setup.label, setup.batch), meter_(meter), restart_(restart) {}

  // False once capture must end: the device failed (`failure`), the stream gave way to a new one
  // (`replaced`) or the reader has gone.
  bool step() {
    if (stream_.replaced()) {
      replaced = true;
      return false;
    }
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
        reader_gone = true;  // a normal end
        return false;
      }
    }
    if (auto line = buffer_.finish_poll()) s_.log(*line);
    return true;
  }

  // Audio held back for a batch still goes out: the side's last words before a stop or a failure.
  void finish() {
    if (reader_gone) return;
    if (auto rest = buffer_.take_rest()) {
      if (!send(std::move(*rest))) reader_gone = true;
    }
  }

  std::optional<std::string> failure;
  bool replaced = false;
  bool reader_gone = false;

 private:
  bool send(AudioChunk chunk) {
    const std::int64_t now = steady_now_ms();
    if (auto line = restart_.audio(now)) s_.log(*line);
    if (meter_) meter_->observe(chunk, now);
    return s_.chunks.send(std::move(chunk));
  }

  CaptureStream& stream_;
  CaptureWorkerSetup& s_;
  CaptureBuffer buffer_;
  LevelMeter* meter_;
  CaptureRestart& restart_;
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
    // A stream that gives way says so without any callback from the server: look at it here too.
    while (!ended && !stop.load(std::memory_order_relaxed) && !stream.replaced()) {
      ended_cv.wait_for(lock, kDrivenStopCheck);
    }
  }
  stream.set_audio_handler({});
  if (!ended && !stop.load(std::memory_order_relaxed)) pump.replaced = true;
  return true;
}

// How one opening of the side's capture ended.
enum class End { Stopped, ReaderGone, Failed, Replaced };

struct Outcome {
  End end;
  std::string failure;  // with Failed: the step and its error
};

// What the worker keeps between openings.
struct Opening {
  bool thread_ready = false;
  bool opened_before = false;
  bool replacing = false;  // the last stream gave way to the default's new device
  std::optional<LevelMeter> meter;
  CaptureRestart restart;
};

Outcome failed(std::string failure) { return {End::Failed, std::move(failure)}; }

// One opening and capture, to its end.
Outcome capture(AudioSystem& audio, CaptureWorkerSetup& s, Opening& o) {
  if (!o.thread_ready) {
    if (auto ready = audio.init_thread(); !ready) return failed("COM init failed: " + ready.error());
    o.thread_ready = true;
  }
  auto devices = audio.enumerator();
  if (!devices) return failed("enumerator: " + devices.error());
  // The device a call started on is opened again, not the default in its place; a name that was not
  // found at the start already meant the default.
  bool fell_back = false;
  auto endpoint = resolve_endpoint(
      **devices, s.direction, s.device,
      [&](std::string_view line) {
        fell_back = true;
        s.log(line);
      },
      o.opened_before ? MissingDevice::Fail : MissingDevice::UseDefault);
  if (!endpoint) return failed(endpoint.error());
  if (fell_back) s.device.reset();
  auto name = (*endpoint)->friendly_name();
  const std::string shown = name ? *name : std::string("<unknown>");

  auto stream = (*endpoint)->open_capture();
  if (!stream) return failed(stream.error());
  if (auto started = (*stream)->start(); !started) return failed("start: " + started.error());
  o.opened_before = true;
  LevelMeter* meter = o.meter ? &*o.meter : nullptr;
  if (std::exchange(o.replacing, false)) {
    s.log("[vo-diag] " + s.label + " device changed: " + shown);
    if (meter) meter->device_changed(steady_now_ms());
  } else {
    s.log("[vo-diag] " + s.label + " using device: " + shown);
    s.log("[vo-diag] " + s.label + " capture started (bytes/frame=2)");
  }

  Pump pump(**stream, s, meter, o.restart);
  if (!drive(**stream, pump, *s.stop)) {
    while (!s.stop->load(std::memory_order_relaxed) && pump.step()) (*stream)->wait_for_audio(s.poll_interval);
  }
  pump.finish();
  (*stream)->stop();
  if (pump.reader_gone) return {End::ReaderGone, {}};
  if (pump.failure) return failed(*pump.failure);
  if (pump.replaced) return {End::Replaced, {}};
  return {End::Stopped, {}};
}

// Sleeps for `wait` unless the stop flag is set meanwhile.
void wait_unless_stopped(const std::atomic<bool>& stop, std::chrono::milliseconds wait) {
  constexpr std::chrono::milliseconds kSlice{50};
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!stop.load(std::memory_order_relaxed)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, until - now));
  }
}

}  // namespace

void run_capture_worker(AudioSystem& audio, CaptureWorkerSetup setup) {
  Opening o{false, false, false, std::nullopt, CaptureRestart(setup.label, setup.restart)};
  if (setup.envelope) o.meter.emplace(setup.envelope);
  while (!setup.stop->load(std::memory_order_relaxed)) {
    Outcome outcome;
    try {
      outcome = capture(audio, setup, o);
    } catch (const std::exception& e) {
      outcome = failed(std::string("unexpected failure: ") + e.what());
    }
    if (outcome.end == End::Stopped || outcome.end == End::ReaderGone) break;
    if (outcome.end == End::Replaced) {
      o.replacing = true;  // opened again at once: nothing was lost
      continue;
    }
    const std::int64_t now = steady_now_ms();
    auto next = o.restart.failed(outcome.failure, now);
    if (next.line) setup.log(*next.line);
    if (next.report_lost && o.meter) o.meter->capture_lost(now);
    wait_unless_stopped(*setup.stop, next.wait);
  }
  setup.chunks.close();
  if (o.thread_ready) audio.end_thread();
}

}  // namespace vocaro
