// Lists the Windows audio endpoints as list_audio_devices answers them: a quick look at what WASAPI
// reports on a machine (or under Wine), apart from the app.
//   wasapi_probe          the listing, as JSON
//   wasapi_probe --ids    one line per active endpoint: "capture|render<TAB>id<TAB>name" (an id is what
//                         a call's device may also be given as)

#include <cstdio>
#include <cstring>

#include "audio/device_catalogue.hpp"
#include "audio/wasapi/wasapi_audio.hpp"

namespace {

int list_ids(vocaro::AudioSystem& audio) {
  if (auto ready = audio.init_thread(); !ready) {
    std::fprintf(stderr, "COM init failed: %s\n", ready.error().c_str());
    return 1;
  }
  auto devices = audio.enumerator();
  if (!devices) {
    std::fprintf(stderr, "enumerator: %s\n", devices.error().c_str());
    return 1;
  }
  for (auto direction : {vocaro::Direction::Capture, vocaro::Direction::Render}) {
    auto collection = (*devices)->active_endpoints(direction);
    auto count = collection ? (*collection)->count() : vocaro::Expected<std::uint32_t>(0u);
    for (std::uint32_t i = 0; count && i < *count; ++i) {
      auto endpoint = (*collection)->item(i);
      if (!endpoint) continue;
      auto id = (*endpoint)->id();
      auto name = (*endpoint)->friendly_name();
      if (id && name) {
        std::printf("%s\t%s\t%s\n", direction == vocaro::Direction::Capture ? "capture" : "render", id->c_str(),
                    name->c_str());
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vocaro::WasapiAudioSystem audio;
  if (argc > 1 && std::strcmp(argv[1], "--ids") == 0) return list_ids(audio);
  auto listed = vocaro::list_audio_devices_command(audio);
  std::puts(listed.ok() ? listed->text.c_str() : listed.error().c_str());
  return listed.ok() ? 0 : 1;
}
