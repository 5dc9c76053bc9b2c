/*
 * Builds the settings the app needs to open a speech socket: a token, the socket's address and the
 * query parameters. The local path signs its own token and finishes at once, while the Deepgram
 * path first trades the API key for a token over HTTP. Both take their parameters from one
 * builder, so audio format and endpointing stay the same whichever service is used.
 */
#include "coach/stt_token.hpp"

#include "coach/http_client.hpp"
#include "common/speech_token.hpp"

namespace vocaro::services {
namespace net = boost::asio;

OrderedJson live_call_params(const std::string& model) {
  OrderedJson params;
  if (!model.empty()) params["model"] = model;
  params["encoding"] = "linear16";
  params["sample_rate"] = "16000";
  params["channels"] = "1";
  params["interim_results"] = "true";
  params["utterance_end_ms"] = "1000";
  params["endpointing"] = "300";
  params["smart_format"] = "true";
  params["vad_events"] = "true";
  return params;
}

OrderedJson local_stt_config(const LocalSpeechSettings& settings, std::chrono::system_clock::time_point now) {
  OrderedJson out;
  out["token"] = make_speech_token(settings.secret, settings.ttl, now);
  out["websocketUrl"] = settings.listen_url;
  out["params"] = live_call_params("");
  return out;
}

// The client and settings are held by reference across the co_await, so the caller must keep both
// alive until the coroutine has finished.
net::awaitable<Expected<OrderedJson>> deepgram_stt_config(HttpClient& client, const DeepgramSettings& settings) {
  HttpPost post{settings.grant_url,
                {{"Authorization", "Token " + settings.api_key}},
                Json{{"ttl_seconds", settings.ttl.count()}}.dump()};
  std::string body;
  auto reply = co_await http_post(client, std::move(post), [&](std::string_view piece) -> net::awaitable<bool> {
    body.append(piece);
    co_return body.size() < 65536;
  });
  if (!reply) co_return fail("token grant: " + reply.error());
  if (reply->status < 200 || reply->status >= 300) {
    co_return fail("token grant: status " + std::to_string(reply->status));
  }
  // Parsing without exceptions turns a malformed body into a discarded value, which is not an
  // object and so ends in the same error as a missing token.
  Json grant = Json::parse(body, nullptr, false);
  if (!grant.is_object() || !grant.contains("access_token") || !grant["access_token"].is_string()) {
    co_return fail("token grant: reply has no access_token");
  }
  OrderedJson out;
  out["token"] = grant["access_token"].get<std::string>();
  out["websocketUrl"] = settings.listen_url;
  out["params"] = live_call_params(settings.model);
  co_return out;
}

}  // namespace vocaro::services
