#pragma once
// Turns one result message of the speech service into at most one "vo:transcript" or "vo:transcript-gap"
// payload.

#include <optional>
#include <string>
#include <string_view>

namespace vocaro {

class EventEmitter;

// Any thread; stateless. The payload members are speaker, text, isFinal, speechFinal in that order;
// nothing for messages that carry no words (or are not JSON at all).
std::optional<std::string> transcript_event(std::string_view label, std::string_view message);

// Any thread; stateless. For the service's warning that audio was dropped unheard ("behind_real_time"):
// the payload {"speaker", "droppedMs"}; nothing for any other message.
std::optional<std::string> gap_event(std::string_view label, std::string_view message);

// Emits the payload of transcript_event, if any, as "vo:transcript", or that of gap_event as
// "vo:transcript-gap".
void handle_transcript(EventEmitter& emitter, std::string_view label, std::string_view message);

}  // namespace vocaro
