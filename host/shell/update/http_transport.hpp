#pragma once
// One HTTP exchange, no redirects followed: the part of the update fetch that differs by platform
// (Beast and OpenSSL on Linux, WinHTTP on Windows). The URL rules and redirects are http_fetch.cpp's.

#include <string>

#include "core/expected.hpp"
#include "shell/update/http_fetch.hpp"

namespace vocaro::update::detail {

struct Target {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string path;  // path and query, percent-encoded as in the URL
};

struct Response {
  unsigned status = 0;
  std::string location;
  std::string body;
};

// Whether plain http to a loopback address may be fetched. Linux allows it (its tests serve updates over
// loopback http); Windows fetches https only.
extern const bool kLoopbackHttpAllowed;

// Any thread; blocks. Certificates and host names are checked against the system's store.
Expected<Response> fetch_once(const Target& target, const FetchLimits& limits);

}  // namespace vocaro::update::detail
