/*
 * Checks both directions of the stream's address: building it from a base URL and the call's
 * parameters, and splitting it into what a driver needs to connect. Each test is a table of inputs
 * with exact results, so a change in escaping or defaults shows up as a differing string. The two
 * halves meet where a built address is parsed again.
 */
#include "speech/stream_address.hpp"

#include <gtest/gtest.h>

namespace vocaro {
namespace {

TEST(StreamAddress, BuildsQueryFromParams) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    std::string expected;
  };
  const std::string base = "wss://api.example.test/v1/listen";
  // An escape is a "%" followed by two hex digits. In "%%41" the first "%" is followed by "%4", so
  // it becomes "%25", while "%41" stays, giving "%25%41". "%4" lacks a digit and becomes "%254".
  // Text outside ASCII is encoded byte by byte, so "ë" turns into "%C3%AB".
  const Case cases[] = {
      {{}, base},
      {{{"a", "1"}, {"b", "2"}}, base + "?a=1&b=2"},
      // Ordinary Deepgram-style values stay exactly as given.
      {{{"model", "nova-2"}, {"keywords", "Acme:2"}, {"punctuate", "true"}, {"tag", "a+b/c?d"}},
       base + "?model=nova-2&keywords=Acme:2&punctuate=true&tag=a+b/c?d"},
      // Characters that would break the query or the request line are encoded, nothing else.
      {{{"search", "a b&c=d#e%f"}}, base + "?search=a%20b%26c%3Dd%23e%25f"},
      {{{"k=x", "line\r\nHost: evil"}}, base + "?k%3Dx=line%0D%0AHost:%20evil"},
      {{{"name", "Zoë"}, {"q", "\"<{|}>\\^`"}}, base + "?name=Zo%C3%AB&q=%22%3C%7B%7C%7D%3E%5C%5E%60"},
      {{{"empty", ""}}, base + "?empty="},
      // An escape already made is kept; a "%" that starts none is encoded.
      {{{"keywords", "caf%C3%A9:2"}, {"tag", "a%2fb"}}, base + "?keywords=caf%C3%A9:2&tag=a%2fb"},
      {{{"q", "100%"}, {"r", "%zz"}, {"s", "%4"}, {"t", "%%41"}}, base + "?q=100%25&r=%25zz&s=%254&t=%25%41"},
  };
  for (const auto& c : cases) {
    SttConfig config{"secret", base, c.params};
    EXPECT_EQ(build_stream_address(config), c.expected);
  }
}

TEST(StreamAddress, JoinsTheCallsParamsToAQueryTheUrlAlreadyHas) {
  // An "&" is added only when the URL's query does not already end in "?" or "&", so no empty
  // parameter appears between the two parts.
  const std::pair<std::string, std::string> cases[] = {
      {"wss://api.example.test/v1/listen?model=nova-2", "wss://api.example.test/v1/listen?model=nova-2&a=1&b=2"},
      {"wss://api.example.test/v1/listen?", "wss://api.example.test/v1/listen?a=1&b=2"},
      {"wss://api.example.test/v1/listen?model=nova-2&", "wss://api.example.test/v1/listen?model=nova-2&a=1&b=2"},
  };
  for (const auto& [url, expected] : cases) {
    SttConfig config{"secret", url, {{"a", "1"}, {"b", "2"}}};
    EXPECT_EQ(build_stream_address(config), expected) << url;
    EXPECT_TRUE(parse_stream_address(build_stream_address(config))) << url;
  }
  // No params: the URL exactly as given, its own query included.
  EXPECT_EQ(build_stream_address({"secret", "ws://h/x?y=1", {}}), "ws://h/x?y=1");
}

TEST(StreamAddress, ParsesWebSocketEndpoints) {
  struct Case {
    std::string address;
    bool tls;
    std::string host, port, host_header, target;
  };
  // An IPv6 host loses its brackets for connecting but keeps them in the Host header, which
  // carries a port only if the URL gives one. A missing path becomes "/", even in front of a
  // query.
  const Case cases[] = {
      {"wss://api.example.test/v1/listen?a=1&b=2", true, "api.example.test", "443", "api.example.test",
       "/v1/listen?a=1&b=2"},
      {"ws://127.0.0.1:8089/listen", false, "127.0.0.1", "8089", "127.0.0.1:8089", "/listen"},
      {"ws://localhost", false, "localhost", "80", "localhost", "/"},
      {"ws://[::1]:9000/x?q=a%20b", false, "::1", "9000", "[::1]:9000", "/x?q=a%20b"},
      // An empty port is the scheme's default, and the Host header names none.
      {"ws://[::1]:/x", false, "::1", "80", "[::1]", "/x"},
      {"wss://api.example.test:?a=1", true, "api.example.test", "443", "api.example.test", "/?a=1"},
  };
  for (const auto& c : cases) {
    auto endpoint = parse_stream_address(c.address);
    // Stops the test here, since the fields below can only be read from a successful result. The
    // error text is evaluated only when the check fails.
    ASSERT_TRUE(endpoint) << c.address << ": " << endpoint.error();
    EXPECT_EQ(endpoint->tls, c.tls) << c.address;
    EXPECT_EQ(endpoint->host, c.host) << c.address;
    EXPECT_EQ(endpoint->port, c.port) << c.address;
    EXPECT_EQ(endpoint->host_header, c.host_header) << c.address;
    EXPECT_EQ(endpoint->target, c.target) << c.address;
  }
}

TEST(StreamAddress, RefusesWhatIsNotAWebSocketUrl) {
  // In order: empty, no scheme, another scheme, no host, a space in the path, a space in the
  // query, and two ports that are not numbers. All give the same text, which does not repeat the
  // address.
  for (std::string address :
       {"", "api.example.test/listen", "https://api.example.test/listen", "wss:///listen", "ws://host/has space",
        "wss://api.example.test/v1?x=1?a=b c", "ws://[::1]:list?x=1", "ws://localhost:v1/listen"}) {
    auto endpoint = parse_stream_address(address);
    ASSERT_FALSE(endpoint) << address;
    EXPECT_EQ(endpoint.error(), "not a valid WebSocket URL");
  }
}

}  // namespace
}  // namespace vocaro
