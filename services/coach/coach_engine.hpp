#pragma once
// The built-in coach: reads the call so far, recognises its stage and the prospect's concern, and writes
// the next line to say with its cue meta. Pure functions; any thread.

#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro::services {

struct TranscriptLine {
  std::string speaker;  // "user" or "prospect"
  std::string text;
};

struct CoachRequest {
  Json profile = Json::object();
  std::vector<TranscriptLine> transcript;
};

// Reads a coaching request body: `profile` (object, may be missing members) and `transcript`.
Expected<CoachRequest> parse_coach_request(const Json& body);

enum class Concern { None, Price, Timing, Competitor, Authority, NoNeed, Trust, BrushOff, PriceQuestion, Interest, Ready };

struct CallReading {
  Concern concern = Concern::None;
  std::string stage;          // opening, discovery, pitch, objection, closing
  std::string concern_level;  // low, medium, high
  std::string concern_text;   // a few words, "none" when there is none
  std::string technique;
  std::string competitor;     // a named current provider, when the prospect gave one
};

// Recognises the concern in a stretch of prospect words alone.
Concern classify_concern(const std::string& prospect_words);

CallReading read_call(const CoachRequest& request);

// The line to say (no marker).
std::string coach_line(const CoachRequest& request, const CallReading& reading);

// {"technique","concernLevel","stage","concern"} in that order.
OrderedJson cue_meta(const CallReading& reading);

inline constexpr const char* kCueMarker = "<<<CUE>>>";

}  // namespace vocaro::services
