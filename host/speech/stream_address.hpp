#pragma once
// Where a speech stream connects: the service address with the call's query parameters.

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/stt_config.hpp"

namespace vocaro {

// Any thread. `websocketUrl` unchanged when there are no params, else "key=value" pieces joined with "&"
// after a "?" (after "&" when the URL already has a query). Keys and values go in verbatim except
// characters that cannot stand in a query or would change its structure (space, control and non-ASCII
// bytes, `"#%&<=>\^`{|}`), which are percent-encoded; a "%" that already starts a "%XX" escape is kept.
std::string build_stream_address(const SttConfig& config);

// The parts of a stream address that opening a connection needs.
struct StreamEndpoint {
  bool tls = false;
  std::string host;         // without brackets for an IPv6 literal
  std::string port;         // explicit or the scheme's default
  std::string host_header;  // host, with ":port" when the address names one
  std::string target;       // path (at least "/") and query
};

// Any thread. Fails with "not a valid WebSocket URL" for anything but a ws or wss URL with a host.
Expected<StreamEndpoint> parse_stream_address(std::string_view address);

}  // namespace vocaro
