#pragma once
// Model mode: the guide, the extraction and the coach ask an OpenAI-compatible chat-completions API.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "coach/coach_engine.hpp"
#include "coach/guide.hpp"
#include "coach/http_client.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro::services {

struct ModelConfig {
  std::string base_url;  // e.g. "https://host/v1"; "/chat/completions" is appended
  std::string api_key;   // never logged
  std::string model;
  bool enabled() const { return !base_url.empty() && !api_key.empty() && !model.empty(); }
};

// Splits a server-sent event stream into the `data:` payloads of its events. Feed pieces as they come.
class SseReader {
 public:
  // Appends `bytes` and answers the payloads of every event completed by them.
  std::vector<std::string> feed(std::string_view bytes);

 private:
  std::string pending_;
  std::string data_;
};

// The text of `choices[0].delta.content` of one streamed chunk, or "" when it carries none.
std::string delta_content(std::string_view payload);

// Answers false when nobody wants more (the app went away): the upstream stream is then dropped.
using DeltaSink = std::function<boost::asio::awaitable<bool>(std::string_view)>;

// What one request may ask of the model.
struct ChatLimits {
  double temperature = 0.7;
  int max_tokens = 300;  // every request carries a cap, so no reply runs on at the operator's cost
  // Kept here as well, as an upstream may ignore max_tokens: the reply ends (as complete) at this many
  // bytes of content, cut on a character boundary, or at the first piece after this long.
  std::size_t max_chars = 2000;
  std::chrono::seconds max_time{20};
};

// Streams a chat completion, calling `on_delta` with each piece of content as soon as it arrives.
// Fails on a transport error, an unsuccessful status ("upstream status 500") or a stream that ends
// before the model said it was done ([DONE] or a `finish_reason`); not when `on_delta` stopped it.
boost::asio::awaitable<Status> stream_chat(HttpClient& client, const ModelConfig& config, OrderedJson messages,
                                           ChatLimits limits, DeltaSink on_delta);

// True when a streamed chunk closes its choice (`finish_reason` set).
bool finishes_reply(std::string_view payload);

// Chat messages (system prompt first) for each use.
OrderedJson guide_prompt(const std::vector<GuideMessage>& conversation);
OrderedJson extraction_prompt(const std::vector<GuideMessage>& conversation);
OrderedJson coach_prompt(const CoachRequest& request, const CallReading& hint);

// The JSON object inside a model's answer (it may wrap it in prose or a code fence), or an error.
Expected<Json> json_object_in(std::string_view text);

}  // namespace vocaro::services
