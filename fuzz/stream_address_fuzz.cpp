// The stream address builder on any configuration the page may pass: each parameter stays one
// "key=value" piece of the query (joined to a query the URL already has) that decodes back to what was
// given, escapes the caller already made counting as what they stand for, and reading the address as a
// WebSocket endpoint never fails in a way that crashes.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "speech/stream_address.hpp"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;  // kept as the caller wrote them
  return -1;
}

// What a given key or value stands for: its own valid "%XX" escapes decoded, anything else as it is.
std::string meaning(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every "%" in a built query starts an escape of two hex digits; anything else is a fault.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hex_digit(s[i + 1]) < 0 || hex_digit(s[i + 2]) < 0) std::abort();
    out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vocaro;
  FuzzedDataProvider in(data, size);
  SttConfig config;
  config.token = "t";
  config.websocket_url = in.ConsumeRandomLengthString(200);
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < count; ++i) {
    std::string key = in.ConsumeRandomLengthString(40);
    std::string value = in.ConsumeRandomLengthString(80);
    config.params.emplace_back(std::move(key), std::move(value));
  }
  const std::string address = build_stream_address(config);
  if (address.compare(0, config.websocket_url.size(), config.websocket_url) != 0) std::abort();

  if (!config.params.empty()) {
    std::string_view query = std::string_view(address).substr(config.websocket_url.size());
    const std::string& url = config.websocket_url;
    std::string_view separator = "?";
    if (url.find('?') != std::string::npos) separator = url.back() == '?' || url.back() == '&' ? "" : "&";
    if (!query.starts_with(separator)) std::abort();
    query.remove_prefix(separator.size());
    for (const auto& [key, value] : config.params) {
      std::string_view piece = query.substr(0, query.find('&'));
      query.remove_prefix(std::min(query.size(), piece.size() + 1));
      auto eq = piece.find('=');
      if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) std::abort();
      if (piece.find_first_of(" #\"<>\\^`{|}") != std::string_view::npos) std::abort();
      if (percent_decode(piece.substr(0, eq)) != meaning(key) ||
          percent_decode(piece.substr(eq + 1)) != meaning(value)) {
        std::abort();
      }
    }
    if (!query.empty()) std::abort();
  }

  if (auto endpoint = parse_stream_address(address)) {
    if (endpoint->host.empty() || endpoint->port.empty() || endpoint->target.empty() || endpoint->target[0] != '/') {
      std::abort();
    }
  } else if (endpoint.error() != "not a valid WebSocket URL") {
    std::abort();
  }
  return 0;
}
