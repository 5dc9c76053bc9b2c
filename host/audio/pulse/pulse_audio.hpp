#pragma once
// The audio system on Linux through PulseAudio's client library (also served by PipeWire).
// Capture endpoints are the sources that are not monitors; render endpoints are the sinks, captured
// through their monitor source. The server converts to 16 kHz mono s16le.

#include <memory>
#include <string>

#include "audio/audio_system.hpp"

namespace vocaro {

class PulseAudioSystem final : public AudioSystem {
 public:
  // `client_name` is what the sound server shows for our streams.
  explicit PulseAudioSystem(std::string client_name = "Vocaro");

  Status init_thread() override { return ok_status(); }
  // Each enumerator holds its own connection to the server, like a COM enumerator per thread.
  Expected<std::unique_ptr<DeviceEnumerator>> enumerator() override;

 private:
  std::string client_name_;
};

}  // namespace vocaro
