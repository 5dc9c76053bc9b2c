/*
 * Turns the JSON text of one service message into the payload of at most one event and emits it.
 * Each message is tried first as a transcript and, only if that yields nothing, parsed again as a
 * warning about dropped audio. Malformed JSON, unexpected shapes and blank transcripts end in an
 * empty optional, so they are ignored without an error. No state is kept between messages.
 */
#include "speech/transcript.hpp"

#include <cmath>
#include <cstdint>

#include "core/event_emitter.hpp"
#include "core/json.hpp"
#include "core/json_depth.hpp"

namespace vocaro {
namespace {

// Zero-width characters such as U+200B are not in this set, so a text made only of them does not
// count as blank.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The parser has already checked the text is UTF-8, so decoding can trust the lead bytes.
bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    char32_t c;
    std::size_t length;
    if (lead < 0x80) {
      c = lead;
      length = 1;
    } else if (lead >> 5 == 0x6) {
      c = lead & 0x1F;
      length = 2;
    } else if (lead >> 4 == 0xE) {
      c = lead & 0x0F;
      length = 3;
    } else {
      c = lead & 0x07;
      length = 4;
    }
    // Each continuation byte adds six bits: C2 A0 starts as 0x02 and becomes 0xA0, a no-break
    // space. The size check keeps the read inside the text.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_unicode_space(c)) return false;
    i += length;
  }
  // Empty text also ends here and counts as blank.
  return true;
}

// A missing member or one that is not a boolean reads as false; the type check comes first because
// get<bool>() throws on other types.
bool flag(const Json& root, const char* key) {
  auto it = root.find(key);
  return it != root.end() && it->is_boolean() && it->get<bool>();
}

std::string payload(std::string_view label, const std::string& text, bool is_final, bool speech_final) {
  OrderedJson event;
  event["speaker"] = label;
  event["text"] = text;
  event["isFinal"] = is_final;
  event["speechFinal"] = speech_final;
  // With the replace handler, invalid UTF-8 becomes U+FFFD where the default would throw.
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> transcript_event(std::string_view label, std::string_view message) {
  Json root = parse_json(message);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;

  // This event has empty text on purpose and returns before the blank check below, which would
  // discard it.
  if (auto type = root.find("type"); type != root.end() && type->is_string() && *type == "UtteranceEnd") {
    return payload(label, "", true, true);
  }

  auto channel = root.find("channel");
  if (channel == root.end() || !channel->is_object()) return std::nullopt;
  auto alternatives = channel->find("alternatives");
  // The empty check must precede front(), which is undefined on an empty array.
  if (alternatives == channel->end() || !alternatives->is_array() || alternatives->empty()) return std::nullopt;
  const Json& best = alternatives->front();
  if (!best.is_object()) return std::nullopt;
  auto transcript = best.find("transcript");
  if (transcript == best.end() || !transcript->is_string()) return std::nullopt;
  const auto& text = transcript->get_ref<const std::string&>();
  if (is_blank(text)) return std::nullopt;

  return payload(label, text, flag(root, "is_final"), flag(root, "speech_final"));
}

std::optional<std::string> gap_event(std::string_view label, std::string_view message) {
  Json root = parse_json(message);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  auto type = root.find("type");
  auto variant = root.find("variant");
  auto duration = root.find("duration");
  // A type or variant that is not a string simply compares unequal, so neither needs a type check.
  if (type == root.end() || *type != "Warning" || variant == root.end() || *variant != "behind_real_time" ||
      duration == root.end() || !duration->is_number())
    return std::nullopt;
  const double seconds = duration->get<double>();
  // Bounded before the cast: a day is more than any call.
  if (!(seconds > 0) || seconds > 86400) return std::nullopt;
  OrderedJson event;
  event["speaker"] = label;
  // 1.5 seconds gives 1500; a positive value under half a millisecond rounds to 0 and is still
  // reported.
  event["droppedMs"] = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void handle_transcript(EventEmitter& emitter, std::string_view label, std::string_view message) {
  if (auto event = transcript_event(label, message)) {
    emitter.emit("vo:transcript", std::move(*event));
  } else if (auto gap = gap_event(label, message)) {
    emitter.emit("vo:transcript-gap", std::move(*gap));
  }
}

}  // namespace vocaro
