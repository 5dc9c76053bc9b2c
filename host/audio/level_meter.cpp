/*
 * Sums squared samples across chunks and pushes a timed mean whenever a bin fills. The sum and
 * count outlive each call, so chunks need not line up with bins. Device markers travel through the
 * same ring, in order with the bins.
 */
#include "audio/level_meter.hpp"

#include <algorithm>
#include <cmath>

namespace vocaro {

bool EnvelopeRing::push(const EnvelopeBin& bin) {
  const std::uint32_t head = head_.load(std::memory_order_relaxed);
  // The counters wrap freely: their unsigned difference stays the fill level, and 512 divides
  // their range.
  if (head - tail_.load(std::memory_order_acquire) >= kCapacity) return false;
  slots_[head % kCapacity] = bin;
  head_.store(head + 1, std::memory_order_release);
  return true;
}

void LevelMeter::observe(std::span<const std::uint8_t> pcm, std::int64_t last_sample_ms) {
  const std::size_t samples = pcm.size() / 2;
  const std::uint8_t* p = pcm.data();
  for (std::size_t i = 0; i < samples; ++i, p += 2) {
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    sum_squares_ += static_cast<std::int32_t>(s) * s;
    if (++samples_ == kEnvelopeBinSamples) {
      // The samples after this one in the chunk are younger than the bin's end.
      const auto after = static_cast<std::int64_t>(samples - 1 - i);
      // From an empty bin, a chunk of 480 samples fills it at i = 319: after is 160, so the bin
      // ends 10 ms before last_sample_ms.
      const std::int64_t end_ms = last_sample_ms - after * 1000 / 16000;
      out_->push({end_ms, static_cast<float>(static_cast<double>(sum_squares_) / kEnvelopeBinSamples)});
      sum_squares_ = 0;
      samples_ = 0;
    }
  }
}

void LevelMeter::device_changed(std::int64_t now_ms) {
  sum_squares_ = 0;
  samples_ = 0;
  out_->push({now_ms, 0.0f, true});
}

void LevelMeter::capture_lost(std::int64_t now_ms) {
  // A part-filled bin belongs to a stream that has gone.
  sum_squares_ = 0;
  samples_ = 0;
  out_->push({now_ms, 0.0f, false, true});
}

double dbfs(double mean_square) {
  // Negated so that NaN also gives -100.
  if (!(mean_square > 0.0)) return -100.0;
  return std::max(-100.0, 10.0 * std::log10(mean_square / (32768.0 * 32768.0)));
}

double round_level(double db) { return std::round(db * 10.0) / 10.0 + 0.0; }  // no "-0.0"

}  // namespace vocaro
