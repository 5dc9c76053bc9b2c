#pragma once
// The audio system on Windows through Core Audio (WASAPI): shared-mode capture with the engine's own
// PCM conversion, loopback capture of render endpoints, default endpoints for the console role.

#include "audio/audio_system.hpp"

namespace vocaro {

class WasapiAudioSystem final : public AudioSystem {
 public:
  // COM for the multithreaded apartment, once per thread that uses the system.
  Status init_thread() override;
  void end_thread() override;
  Expected<std::unique_ptr<DeviceEnumerator>> enumerator() override;
};

}  // namespace vocaro
