// The coach's handling of a request body, as its routes run it: the parse at the door, then the coaching
// request (reading the call, choosing and filling a line, its cue) and the guide's (its reply and the
// profile). Whatever the body, nothing may crash, overflow the stack or run without bound, and a refused
// body is refused with 400 or 413.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "coach/coach_engine.hpp"
#include "coach/guide.hpp"
#include "coach/limits.hpp"
#include "coach/playbook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vocaro::services;
  if (size > BodyLimits::kBodyBytes) return -1;  // the server refuses these before reading them
  RequestBody read = read_request_body(std::string_view(reinterpret_cast<const char*>(data), size));
  if (read.status != 0) {
    if ((read.status != 400 && read.status != 413) || read.error.empty()) std::abort();
    return 0;
  }
  if (auto coach = parse_coach_request(read.value)) {
    CallReading reading = read_call(*coach);
    (void)coach_line(*coach, reading, Playbook::builtin());
    (void)cue_meta(reading).dump();
  }
  if (auto messages = parse_guide_messages(read.value)) {
    (void)guide_reply(*messages);
    (void)extract_profile(*messages).dump();
  }
  return 0;
}
