#pragma once
// A live call's native half: two capture threads (prospect first, then user), the user's mute relay
// and one speech stream per side, all stopped together; one side can be started again on its own.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "audio/audio_system.hpp"
#include "audio/capture_worker.hpp"
#include "core/event_emitter.hpp"
#include "core/live_call.hpp"
#include "speech/chunk_queue.hpp"
#include "speech/runtime.hpp"
#include "speech/speech_stream.hpp"

namespace vocaro {

// Forwards the user's chunks to their speech stream, dropping them while muted (nothing in their
// place) and ending at the call's stop or when either end has gone.
boost::asio::awaitable<void> run_mute_relay(ChunkReceiver from_worker, ChunkSender to_stream,
                                            std::shared_ptr<const std::atomic<bool>> call_stop,
                                            std::shared_ptr<const std::atomic<bool>> muted);

struct CaptureEngineOptions {
  std::chrono::milliseconds poll_interval{5};
  StreamOptions stream;                       // speech stream timings and seams
  std::function<void(std::string_view)> log;  // capture diagnostics; empty means standard error
  ChunkBatch batch = kSpeechBatch;            // audio per message to the speech service
};

class AudioCaptureEngine final : public CaptureEngine {
 public:
  // All three must outlive the engine and every call it starts.
  AudioCaptureEngine(AudioSystem& audio, Runtime& runtime, EventEmitter& emitter, CaptureEngineOptions options = {});

  Expected<std::unique_ptr<ActiveCall>> start(const CallRequest& request) override;
  Expected<std::unique_ptr<ActiveCall>> start_check(const std::optional<std::string>& mic_device,
                                                    const std::optional<std::string>& system_device) override;

 private:
  Expected<std::unique_ptr<ActiveCall>> start_sides(const std::optional<std::string>& mic_device,
                                                    const std::optional<std::string>& system_device,
                                                    const std::optional<SttConfig>& config);

 private:
  AudioSystem& audio_;
  Runtime& runtime_;
  EventEmitter& emitter_;
  CaptureEngineOptions options_;
};

}  // namespace vocaro
