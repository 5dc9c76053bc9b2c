#pragma once
// A minimal HTTP/1.1 client for the coach's upstream calls (the chat-completions model and the speech
// token grant): one POST per connection, over TLS for https with the system's certificate store, the
// reply body handed on piece by piece as it arrives. Runs on the caller's executor. The platform folder
// supplies it (posix/: Beast over OpenSSL; win/: WinHTTP, with the system's TLS).

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"

namespace vocaro::services {

struct HttpPost {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpReply {
  int status = 0;
  std::string error_body;  // the body of an unsuccessful reply, cut to 2 KiB; never handed to on_body
};

// Answers false to stop reading (the reply is then left unfinished, which is not an error).
using BodySink = std::function<boost::asio::awaitable<bool>(std::string_view)>;

// What every upstream request of one server shares: TLS settings that verify peers against the system's
// certificate store. Any thread once made.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Platform;
  Platform& platform() { return *platform_; }

 private:
  std::unique_ptr<Platform> platform_;
};

// Sends the request and, when the status is 2xx, calls `on_body` with each piece of the body as read.
// Transport failures come back as errors naming the step ("connect: ...").
boost::asio::awaitable<Expected<HttpReply>> http_post(HttpClient& client, HttpPost request, BodySink on_body);

}  // namespace vocaro::services
