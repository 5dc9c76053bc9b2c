/*
 * Talks to the chat-completions API and builds the prompts for it. stream_chat posts a request,
 * passes the arriving bytes through SseReader, takes the text out of each event with delta_content
 * and hands it to the caller's sink, while it keeps its own limits on size and time. The prompt
 * functions each put one system message first and the conversation or call after it.
 * json_object_in then digs the JSON out of an answer that may have prose around it.
 */
#include "coach/model.hpp"

#include "coach/text_util.hpp"

#include <algorithm>

#include "common/settings.hpp"
#include "core/json_depth.hpp"

namespace vocaro::services {
namespace net = boost::asio;

// Pieces may break anywhere, even inside a line, so state is kept between calls: pending_ holds
// the unfinished line and data_ the payload of the unfinished event. After "data: {}" and one
// newline nothing is returned; the blank line that follows, perhaps in a later piece, completes
// the event and returns "{}".
std::vector<std::string> SseReader::feed(std::string_view bytes) {
  std::vector<std::string> events;
  pending_.append(bytes);
  std::size_t start = 0;
  for (auto nl = pending_.find('\n', start); nl != std::string::npos; nl = pending_.find('\n', start)) {
    std::string_view line(pending_.data() + start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // An event without data is dropped. The clear() after the move is needed because a
      // moved-from string has no promised content.
      if (!data_.empty()) events.push_back(std::move(data_));
      data_.clear();
    } else if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      // Several data lines in one event are joined by a newline, so "data: a" and "data: b" give
      // one payload of two lines.
      if (!data_.empty()) data_ += '\n';
      data_.append(line);
    }
    // Comments (":"), "event:", "id:" and "retry:" lines carry nothing this client needs.
  }
  // Erased once after the loop: `line` is a view into pending_, and dropping each line on its own
  // would shift the rest every time.
  pending_.erase(0, start);
  return events;
}

// Parsing here does not throw: broken JSON gives a discarded value, which is no object and so
// yields "". "message" is tried after "delta" so that a chunk in the unstreamed shape still gives
// its text.
std::string delta_content(std::string_view payload) {
  Json chunk = Json::parse(payload, nullptr, false);
  if (!chunk.is_object()) return {};
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return {};
  const Json& first = (*choices)[0];
  for (const char* key : {"delta", "message"}) {
    if (auto d = first.find(key); d != first.end() && d->is_object()) {
      if (auto c = d->find("content"); c != d->end() && c->is_string()) return c->get<std::string>();
    }
  }
  return {};
}

// Chunks in the middle of a reply carry a null finish_reason or none, so only a string counts as
// the end.
bool finishes_reply(std::string_view payload) {
  Json chunk = Json::parse(payload, nullptr, false);
  if (!chunk.is_object()) return false;
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array()) return false;
  return std::any_of(choices->begin(), choices->end(), [](const Json& choice) {
    auto reason = choice.find("finish_reason");
    return choice.is_object() && reason != choice.end() && reason->is_string();
  });
}

net::awaitable<Status> stream_chat(HttpClient& client, const ModelConfig& config, OrderedJson messages,
                                   ChatLimits limits, DeltaSink on_delta) {
  OrderedJson body;
  body["model"] = config.model;
  body["messages"] = std::move(messages);
  body["temperature"] = limits.temperature;
  body["max_tokens"] = limits.max_tokens;
  body["stream"] = true;
  std::string base = config.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  HttpPost post{base + "/chat/completions",
                {{"Authorization", "Bearer " + config.api_key}, {"Accept", "text/event-stream"}},
                body.dump()};
  SseReader reader;
  bool done = false;      // [DONE] seen: nothing more to read
  bool finished = false;  // the model closed its reply
  bool stopped = false;   // nobody wants the rest, or the reply reached its local cap
  std::size_t relayed = 0;
  // The clock is read only when an event arrives, so a silent upstream is not ended by this
  // deadline. The piece that arrives late is still relayed before the reply is closed.
  const auto deadline = std::chrono::steady_clock::now() + limits.max_time;
  auto reply = co_await http_post(client, std::move(post), [&](std::string_view bytes) -> net::awaitable<bool> {
    for (auto& event : reader.feed(bytes)) {
      if (event == "[DONE]") done = finished = true;
      if (done) break;
      std::string text = delta_content(event);
      bool capped = false;
      // Until the cap is hit, relayed stays below max_chars, so the subtraction cannot wrap. With
      // a cap of 2000 and 1990 bytes relayed, a 25-byte piece keeps 10, or fewer when byte 10
      // continues a character. A piece that lands exactly on the cap is kept whole and ends the
      // reply too.
      if (relayed + text.size() >= limits.max_chars) {
        std::size_t keep = limits.max_chars - relayed;
        // Never split a UTF-8 sequence: back off over continuation bytes.
        while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        text.resize(keep);
        capped = true;
        log_line("coach", "model reply cut at " + std::to_string(limits.max_chars) + " bytes");
      } else if (std::chrono::steady_clock::now() >= deadline) {
        capped = true;
        log_line("coach", "model reply cut after " + std::to_string(limits.max_time.count()) + " s");
      }
      relayed += text.size();
      // The sink is awaited before the next event is taken, so pieces arrive in order. Its false
      // is treated like a cap: reading stops and the result is still a success.
      if (!text.empty() && !co_await on_delta(text)) capped = true;
      if (capped) {
        stopped = true;
        co_return false;
      }
      // A finish_reason marks the reply as complete but reading goes on, until [DONE] or the end
      // of the stream.
      if (finishes_reply(event)) finished = true;
    }
    co_return !done;
  });
  if (!reply) co_return fail(reply.error());
  if (reply->status < 200 || reply->status >= 300) {
    co_return fail("upstream status " + std::to_string(reply->status));
  }
  // Tells a stream that broke off from one that was ended on purpose: text may already have
  // reached the sink by now, so the caller learns of the break only from this error.
  if (!finished && !stopped) co_return fail("upstream stream ended before the reply was complete");
  co_return ok_status();
}

namespace {

std::string conversation_text(const std::vector<GuideMessage>& conversation) {
  std::string out;
  for (const auto& m : conversation) out += (m.role == "assistant" ? "Ruvi: " : "User: ") + m.content + "\n";
  return out;
}

OrderedJson message(const char* role, std::string content) {
  return OrderedJson{{"role", role}, {"content", std::move(content)}};
}

}  // namespace

OrderedJson guide_prompt(const std::vector<GuideMessage>& conversation) {
  OrderedJson messages = OrderedJson::array();
  messages.push_back(message(
      "system",
      "You are Ruvi, the warm, upbeat setup guide of Vocaro, an app that coaches salespeople live on cold calls. "
      "Interview the user in short, friendly messages to learn: their first name; their business name; what they "
      "sell and roughly the price; who they sell to; their experience with cold calls; what feels hard about them; "
      "what a great call looks like for them; when they can meet prospects or when their visit or demo slots are "
      "(\"weekday afternoons\", \"Tuesdays and Thursdays\"); the tone they want their suggested lines to have. Ask "
      "exactly one question per reply, never more than two sentences, and skip anything the user already told you. "
      "Briefly acknowledge their last answer before asking. When you know all nine, reply with a two or three sentence "
      "summary of what you learned and end that reply with the exact marker <<READY>>. Never use the marker "
      "before then. Plain text only, no lists or markdown."));
  // Any role other than "assistant" is sent as "user", so no message of the conversation can pose
  // as a system message.
  for (const auto& m : conversation)
    messages.push_back(message(m.role == "assistant" ? "assistant" : "user", m.content));
  // An empty conversation still needs a user turn for the model to answer, and the greeting draws
  // out its first question.
  if (conversation.empty()) messages.push_back(message("user", "Hi"));
  return messages;
}

OrderedJson extraction_prompt(const std::vector<GuideMessage>& conversation) {
  OrderedJson messages = OrderedJson::array();
  messages.push_back(message(
      "system",
      "You turn an onboarding conversation into a seller profile. Answer with one JSON object and nothing else, "
      "with exactly these members: firstName (string), businessName (string), offer (object with productType and "
      "pricePoint, strings), target (object with industry, string), experienceLevel (one of \"first_time\", "
      "\"beginner\", \"intermediate\", \"experienced\"), challenges (array of short strings), goals (string), tone "
      "(string), availability (string: when they can meet prospects, in their words, e.g. \"weekday afternoons\"), "
      "notes (string with anything else useful for coaching), recap (object with learnings: 3 or 4 short "
      "second-person sentences about their business, and approach: 2 or 3 short sentences on how the live coach "
      "will help them). Use \"\" or [] for anything the conversation does not say."));
  // The whole conversation travels as one labelled text in a single user message, so the model has
  // a transcript to read and no chat to carry on.
  messages.push_back(message("user", conversation_text(conversation)));
  return messages;
}

OrderedJson coach_prompt(const CoachRequest& request, const CallReading& hint) {
  OrderedJson messages = OrderedJson::array();
  messages.push_back(message(
      "system",
      "You are a live cold-call coach. The salesperson reads your line aloud to the prospect right now, so write "
      "exactly what they should say next: one or two short, natural spoken sentences, personalised with their offer "
      "and buyer, no quotation marks, no stage directions. Handle the prospect's concern (price, timing, competitor, "
      "authority, no need, trust, brush-off) with empathy and end with a question when it helps. With an empty "
      "transcript write a short permission-based opener. After the line write the exact marker <<<CUE>>> and then "
      "one JSON object: {\"technique\": short-kebab-case-name, \"concernLevel\": \"low\"|\"medium\"|\"high\", "
      "\"stage\": \"opening\"|\"discovery\"|\"pitch\"|\"objection\"|\"closing\", \"concern\": a few words or "
      "\"none\"}. Nothing after the object."));
  std::string call;
  for (const auto& line : request.transcript)
    call += (line.speaker == "prospect" ? "Prospect: " : "Salesperson: ") + line.text + "\n";
  // The profile goes in as raw JSON. An empty transcript is spelled out as a call that just
  // connected, which matches the system message's rule for writing an opener.
  messages.push_back(message("user", "Seller profile: " + request.profile.dump() + "\n\nCall so far:\n" +
                                         (call.empty() ? "(the call just connected)\n" : call) +
                                         "\nA quick keyword read suggests stage \"" + std::string(to_text(hint.stage)) +
                                         "\" and concern \"" + concern_text(hint) +
                                         "\"; trust the transcript over it."));
  return messages;
}

// Cuts from the first '{' to the last '}'. In `Here: {"a":1} ok` these sit at 6 and 12, so 7
// characters are parsed. A '}' that comes only before the '{' counts as no object.
Expected<Json> json_object_in(std::string_view text) {
  auto first = text.find('{');
  auto last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return fail("no JSON object in the model's answer");
  }
  Json value = parse_json(text.substr(first, last - first + 1));
  if (!value.is_object()) return fail("the model's answer is not a JSON object");
  return value;
}

}  // namespace vocaro::services
