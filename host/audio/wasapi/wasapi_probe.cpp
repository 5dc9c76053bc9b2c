// Lists the Windows audio endpoints as list_audio_devices answers them. Built by the cross-compile
// check so the WASAPI layer always compiles and links.

#include <cstdio>

#include "audio/device_catalogue.hpp"
#include "audio/wasapi/wasapi_audio.hpp"

int main() {
  vocaro::WasapiAudioSystem audio;
  auto listed = vocaro::list_audio_devices_command(audio);
  std::puts(listed.ok() ? listed->text.c_str() : listed.error().c_str());
  return listed.ok() ? 0 : 1;
}
