// Lists the Windows audio endpoints as list_audio_devices answers them: a quick look at what WASAPI
// reports on a machine (or under Wine), apart from the app.

#include <cstdio>

#include "audio/device_catalogue.hpp"
#include "audio/wasapi/wasapi_audio.hpp"

int main() {
  vocaro::WasapiAudioSystem audio;
  auto listed = vocaro::list_audio_devices_command(audio);
  std::puts(listed.ok() ? listed->text.c_str() : listed.error().c_str());
  return listed.ok() ? 0 : 1;
}
