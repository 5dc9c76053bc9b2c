#pragma once
// The audio system on Linux through PulseAudio's client library (also served by PipeWire).
// Capture endpoints are the sources that are not monitors; render endpoints are the sinks, captured
// through their monitor source. The server converts to 16 kHz mono s16le.

#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_system.hpp"

namespace vocaro {

class PulseAudioSystem final : public AudioSystem {
 public:
  // `client_name` is what the sound server shows for our streams.
  explicit PulseAudioSystem(std::string client_name = "Vocaro");

  Status init_thread() override { return ok_status(); }
  // Any thread. Enumerators share one connection to the server while any of them (or a stream
  // opened through one) is alive.
  Expected<std::unique_ptr<DeviceEnumerator>> enumerator() override;

 private:
  std::string client_name_;
  std::mutex shared_mutex_;
  std::weak_ptr<void> shared_;  // the connection now open, if any
};

}  // namespace vocaro
