#include "audio/capture_worker.hpp"

#include <algorithm>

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

// Opening and polling; answers the failure text, or nothing for a normal end.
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

  CaptureBuffer buffer(s.label, s.batch);
  std::optional<LevelMeter> meter;
  if (s.envelope) meter.emplace(s.envelope);
  auto send = [&](AudioChunk chunk) {
    if (meter) meter->observe(chunk, steady_now_ms());
    return s.chunks.send(std::move(chunk));
  };
  std::optional<std::string> failure;
  bool reader_gone = false;
  while (!s.stop->load(std::memory_order_relaxed)) {
    // Asked before reading: what was read earlier came from the old device.
    if (auto moved = (*stream)->take_device_change()) {
      s.log("[vo-diag] " + s.label + " device changed: " + *moved);
      if (meter) meter->device_changed(steady_now_ms());  // the health rules judge the new device afresh
    }
    for (;;) {
      auto frames = (*stream)->next_packet_frames();
      if (!frames) {
        failure = "packet size: " + frames.error();
        break;
      }
      if (*frames == 0) break;
      auto packet = (*stream)->take_packet();
      if (!packet) {
        failure = "read: " + packet.error();
        break;
      }
      buffer.append(packet->bytes, packet->discontinuity);
      if (auto released = (*stream)->release_packet(); !released) {
        failure = "read: " + released.error();
        break;
      }
    }
    if (failure) break;
    while (auto chunk = buffer.take_chunk()) {
      if (!send(std::move(*chunk))) {
        reader_gone = true;  // a normal end
        break;
      }
    }
    if (reader_gone) break;
    if (auto line = buffer.finish_poll()) s.log(*line);
    (*stream)->wait_for_audio(s.poll_interval);
  }
  // Audio held back for a batch still goes out: the side's last words before a stop or a failure.
  if (!reader_gone) {
    if (auto rest = buffer.take_rest()) (void)send(std::move(*rest));
  }
  (*stream)->stop();
  return failure;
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
