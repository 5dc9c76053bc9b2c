#pragma once
// Speech-service configurations handed to the app before each call.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "coach/http_client.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro::services {

struct DeepgramSettings {
  std::string api_key;  // empty: use the local speech service; never logged
  std::string grant_url = "https://api.deepgram.com/v1/auth/grant";
  std::string listen_url = "wss://api.deepgram.com/v1/listen";
  std::string model = "nova-3";
  // The app reuses one token for every reconnection of a call, so it must outlive a long call.
  std::chrono::seconds ttl{3600};
};

struct LocalSpeechSettings {
  std::string listen_url = "ws://127.0.0.1:8081/v1/listen";
  std::string secret;  // shared with vocaro-stt
  std::chrono::seconds ttl{3600};
};

// Query parameters for live calls: 16 kHz linear16 mono, interim results, utterance ends and
// conversational endpointing.
OrderedJson live_call_params(const std::string& model);

// {token, websocketUrl, params} for the local speech service, with a fresh signed token.
OrderedJson local_stt_config(const LocalSpeechSettings& settings, std::chrono::system_clock::time_point now);

// Asks the token grant for a short-lived token and answers {token, websocketUrl, params}.
boost::asio::awaitable<Expected<OrderedJson>> deepgram_stt_config(HttpClient& client, const DeepgramSettings& settings);

}  // namespace vocaro::services
