#pragma once
// The seam between the call commands and the audio/speech machinery of a live call.

#include <memory>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/stt_config.hpp"

namespace vocaro {

struct CallRequest {
  SttConfig config;
  std::optional<std::string> mic_device;     // empty or absent: the default microphone
  std::optional<std::string> system_device;  // empty or absent: the default playback device
};

enum class CallSide { prospect, user };

// One side of a live call started again: on another device, or after its speech stream gave up.
struct SideRequest {
  CallSide side;
  SttConfig config;
  std::optional<std::string> device;  // empty or absent: the side's default device
};

// A live call's threads, tasks and flags. Destroying it stops it.
class ActiveCall {
 public:
  virtual ~ActiveCall() = default;
  // Main thread. Returns once both capture threads have ended; safe to call twice.
  virtual void stop() = 0;
  // Main thread. Takes effect from the next audio chunk.
  virtual void set_muted(bool muted) = 0;
  // Main thread. Stops the side's capture thread and speech stream and starts both again as asked; the
  // other side, the mute flag and the health monitor go on. Fails like CaptureEngine::start.
  virtual Status restart_side(const SideRequest& request) = 0;
};

class CaptureEngine {
 public:
  virtual ~CaptureEngine() = default;
  // Main thread. Starts both sides and returns before any audio flows; fails only when a capture
  // thread cannot be created, with the text "audio backend error: {reason}".
  virtual Expected<std::unique_ptr<ActiveCall>> start(const CallRequest& request) = 0;
  // Main thread. Captures both sides for their levels and health only (an audio check before a call):
  // nothing is sent to the speech service. Fails as start does.
  virtual Expected<std::unique_ptr<ActiveCall>> start_check(const std::optional<std::string>& mic_device,
                                                            const std::optional<std::string>& system_device) = 0;
};

}  // namespace vocaro
