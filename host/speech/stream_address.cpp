#include "speech/stream_address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace vocaro {
namespace {

bool needs_encoding(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '#':
    case '%':
    case '&':
    case '<':
    case '=':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "%XX" with two hex digits is an escape the caller already made.
bool escape_at(std::string_view text, std::size_t i) {
  return text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c) && !escape_at(text, i)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    } else {
      out += ch;
    }
  }
}

}  // namespace

std::string build_stream_address(const SttConfig& config) {
  std::string address = config.websocket_url;
  // The service address may come with a query of its own; the call's pieces are added to it.
  std::string_view separator = "?";
  if (address.find('?') != std::string::npos) {
    separator = address.back() == '?' || address.back() == '&' ? "" : "&";
  }
  for (const auto& [key, value] : config.params) {
    address += separator;
    append_encoded(address, key);
    address += '=';
    append_encoded(address, value);
    separator = "&";
  }
  return address;
}

Expected<StreamEndpoint> parse_stream_address(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return fail("not a valid WebSocket URL");
  const boost::urls::url_view& url = *parsed;
  StreamEndpoint endpoint;
  if (url.scheme() == "wss") {
    endpoint.tls = true;
  } else if (url.scheme() != "ws") {
    return fail("not a valid WebSocket URL");
  }
  if (!url.has_authority() || url.encoded_host().empty()) return fail("not a valid WebSocket URL");
  // After an authority the path is empty or starts with "/"; the parser also takes "ws://host:x" as the
  // host with an empty port and the path "x", which would make a request line without its slash.
  if (!url.encoded_path().empty() && !url.encoded_path().starts_with('/')) return fail("not a valid WebSocket URL");
  const bool named_port = url.has_port() && !url.port().empty();
  endpoint.host = url.host_address();  // IPv6 literals come without brackets here
  endpoint.port = named_port ? std::string(url.port()) : (endpoint.tls ? "443" : "80");
  endpoint.host_header = std::string(url.encoded_host()) + (named_port ? ":" + endpoint.port : "");
  endpoint.target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) {
    endpoint.target += '?';
    endpoint.target += url.encoded_query();
  }
  return endpoint;
}

}  // namespace vocaro
