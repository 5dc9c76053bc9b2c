// The transcript handler on any message the speech service might send: it answers nothing or one payload
// that parses as an object with speaker, text, isFinal and speechFinal, in that order.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/event_emitter.hpp"
#include "core/json.hpp"
#include "speech/transcript.hpp"

namespace {
struct CountingEmitter final : vocaro::EventEmitter {
  int events = 0;
  void emit(std::string_view, std::string) noexcept override { ++events; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vocaro;
  std::string_view message(reinterpret_cast<const char*>(data), size);
  auto payload = transcript_event("prospect", message);
  CountingEmitter emitter;
  handle_transcript(emitter, "prospect", message);
  if (emitter.events != (payload ? 1 : 0)) std::abort();
  if (!payload) return 0;
  OrderedJson event = OrderedJson::parse(*payload, nullptr, false);
  if (!event.is_object() || event.size() != 4) std::abort();
  auto it = event.begin();
  const char* keys[] = {"speaker", "text", "isFinal", "speechFinal"};
  for (const char* key : keys) {
    if (it.key() != key) std::abort();
    ++it;
  }
  if (event["speaker"] != "prospect" || !event["text"].is_string() || !event["isFinal"].is_boolean() ||
      !event["speechFinal"].is_boolean()) {
    std::abort();
  }
  return 0;
}
