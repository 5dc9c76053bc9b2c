#pragma once
// Speech tokens: vocaro-coach signs one before each call, vocaro-stt checks it on the WebSocket upgrade.
// Both hold the shared speech secret (load_speech_secret). Any thread.

#include <chrono>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vocaro::services {

// A fresh HS256 token for the speech service, valid for `ttl` from `now`, with a random `jti`.
std::string make_speech_token(std::string_view secret, std::chrono::seconds ttl,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Checks signature, expiry and the speech service's audience. The error names the failed check and
// never echoes the token.
Status check_speech_token(std::string_view token, std::string_view secret,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vocaro::services
