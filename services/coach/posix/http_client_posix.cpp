/*
 * Sends one JSON POST over HTTP or HTTPS and streams the reply's body to the caller as it arrives.
 * Each call resolves the host, opens its own connection and hands it to a shared template that
 * writes the request and reads the reply. Failures to connect, send or read come back as errors,
 * while a non-2xx status is still a reply, with the start of its body kept as text. Requests share
 * just the client's TLS context.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>
#include <chrono>

#include "coach/http_client.hpp"

namespace vocaro::services {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::ip::tcp;

namespace {

constexpr auto kTimeout = std::chrono::seconds(60);
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// `tcp_layer` is the socket layer beneath `stream`, where the deadline lives; for plain HTTP both
// are the same object. The deadline is renewed before each write or read, so a long stream may
// outlast 60 seconds as long as no single step does.
template <class Stream>
net::awaitable<Expected<HttpReply>> exchange(Stream& stream, beast::tcp_stream& tcp_layer,
                                             const http::request<http::string_body>& req, const BodySink& on_body) {
  tcp_layer.expires_after(kTimeout);
  auto [wec, wn] = co_await http::async_write(stream, req, use_tuple);
  if (wec) co_return fail("send: " + wec.message());

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Lifts Beast's default size cap, which would end a long streamed reply with an error.
  parser.body_limit(boost::none);
  tcp_layer.expires_after(kTimeout);
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (hec) co_return fail("read header: " + hec.message());

  HttpReply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  const bool success = reply.status >= 200 && reply.status < 300;
  char chunk[4096];
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    tcp_layer.expires_after(kTimeout);
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
    // `need_buffer` means `chunk` is full, not that reading failed; the next pass supplies the
    // space again.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return fail("read body: " + ec.message());
    // The parser lowers `size` to the room left: 4096 offered and 3000 left means 1096 bytes
    // arrived. Zero is possible when only framing was parsed.
    std::size_t got = sizeof chunk - parser.get().body().size;
    if (got == 0) continue;
    if (success) {
      // The view points into `chunk`, which the next read overwrites, so the sink must copy what
      // it keeps. Returning false stops reading early and still yields the reply.
      if (!co_await on_body(std::string_view(chunk, got))) break;
    } else if (reply.error_body.size() < 2048) {
      // Keeps at most 2048 bytes: with 1500 held and 1000 arriving, 548 are added. Later bytes are
      // read and dropped.
      reply.error_body.append(chunk, std::min(got, 2048 - reply.error_body.size()));
    }
  }
  co_return reply;
}

}  // namespace

struct HttpClient::Platform {
  net::ssl::context tls{net::ssl::context::tls_client};
};

HttpClient::HttpClient() : platform_(std::make_unique<Platform>()) {
  platform_->tls.set_default_verify_paths();
  platform_->tls.set_verify_mode(net::ssl::verify_peer);
}

HttpClient::~HttpClient() = default;

// `client` is used after the resolve suspends, so it must outlive the call.
net::awaitable<Expected<HttpReply>> http_post(HttpClient& client, HttpPost request, BodySink on_body) {
  auto url = boost::urls::parse_uri(request.url);
  if (!url) co_return fail("bad url: " + url.error().message());
  const bool secure = url->scheme() == "https";
  if (!secure && url->scheme() != "http") co_return fail("bad url: scheme must be http or https");
  std::string host = url->host();
  std::string port = url->has_port() ? std::string(url->port()) : (secure ? "443" : "80");
  std::string target = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
  if (url->has_query()) target += "?" + std::string(url->encoded_query());

  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, url->has_port() ? host + ":" + port : host);
  req.set(http::field::user_agent, "vocaro-coach");
  req.set(http::field::content_type, "application/json");
  // `set` replaces a field of the same name, so the caller's headers override the defaults above.
  for (auto& [name, value] : request.headers) req.set(name, value);
  req.body() = std::move(request.body);
  req.prepare_payload();

  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [rec, results] = co_await resolver.async_resolve(host, port, use_tuple);
  if (rec) co_return fail("resolve " + host + ": " + rec.message());

  if (!secure) {
    beast::tcp_stream stream(executor);
    stream.expires_after(kTimeout);
    auto [cec, ep] = co_await stream.async_connect(results, use_tuple);
    if (cec) co_return fail("connect " + host + ": " + cec.message());
    stream.socket().set_option(tcp::no_delay(true));
    co_return co_await exchange(stream, stream, req, on_body);
  }
  beast::ssl_stream<beast::tcp_stream> stream(executor, client.platform().tls);
  if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) co_return fail("tls: cannot set server name");
  // `verify_peer` checks the certificate chain; this also ties the certificate to the host, and
  // must be set before the handshake.
  stream.set_verify_callback(net::ssl::host_name_verification(host));
  auto& tcp_layer = beast::get_lowest_layer(stream);
  tcp_layer.expires_after(kTimeout);
  auto [cec, ep] = co_await tcp_layer.async_connect(results, use_tuple);
  if (cec) co_return fail("connect " + host + ": " + cec.message());
  // Runs under the deadline set before the connect, so both share one 60-second allowance.
  auto [hec] = co_await stream.async_handshake(net::ssl::stream_base::client, use_tuple);
  if (hec) co_return fail("tls handshake with " + host + ": " + hec.message());
  co_return co_await exchange(stream, tcp_layer, req, on_body);
}

}  // namespace vocaro::services
