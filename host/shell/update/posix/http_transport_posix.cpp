/*
 * Performs one blocking HTTP GET by running a coroutine to its end on a private io_context. fetch
 * resolves the host, connects a plain or TLS stream and passes it to exchange, which sends the
 * request and reads the answer over either kind. Failures travel as exceptions to the completion
 * handler in fetch_once, which turns them into an error result.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core/identity.hpp"
#include "shell/update/http_transport.hpp"

namespace vocaro::update::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

template <class Stream>
asio::awaitable<Response> exchange(Stream& stream, const Target& t, const FetchLimits& limits) {
  http::request<http::empty_body> req{http::verb::get, t.path, 11};
  req.set(http::field::host, t.host);
  req.set(http::field::user_agent, std::string(identity::kProductName) + "/" + std::string(identity::kVersion));
  co_await http::async_write(stream, req, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body past the limit makes async_read fail instead of filling memory.
  parser.body_limit(limits.max_bytes);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  auto& res = parser.get();
  Response out;
  out.status = res.result_int();
  // Without the header, location stays empty, which http_get takes as no redirect.
  if (auto it = res.find(http::field::location); it != res.end()) out.location = std::string(it->value());
  out.body = std::move(res.body());
  co_return out;
}

// The arguments are held by reference across suspensions, so they must outlive the coroutine;
// fetch_once sees to that by not returning before io.run does.
asio::awaitable<Response> fetch(const Target& t, const FetchLimits& limits) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto endpoints = co_await resolver.async_resolve(t.host, t.port, asio::use_awaitable);
  if (!t.tls) {
    beast::tcp_stream stream(executor);
    stream.expires_after(limits.timeout);
    co_await stream.async_connect(endpoints, asio::use_awaitable);
    co_return co_await exchange(stream, t, limits);
  }
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_default_verify_paths();
  // Without verify_peer a client context would accept a certificate from any issuer.
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, ctx);
  // Names the host in the handshake, so a server with several sites can choose the matching
  // certificate.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str())) {
    throw beast::system_error(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  }
  // Chain verification alone would accept a valid certificate for another host; this also matches
  // the name.
  stream.set_verify_callback(asio::ssl::host_name_verification(t.host));
  // The timer belongs to the TCP layer under TLS. It is set once, so connect, handshake, request
  // and response share one limit.
  beast::get_lowest_layer(stream).expires_after(limits.timeout);
  co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_return co_await exchange(stream, t, limits);
}

}  // namespace

// The extern declaration in the header gives this constant external linkage, which a
// namespace-scope const otherwise lacks.
const bool kLoopbackHttpAllowed = true;

Expected<Response> fetch_once(const Target& target, const FetchLimits& limits) {
  asio::io_context io;
  Response response;
  std::string error;
  asio::co_spawn(io, fetch(target, limits), [&](std::exception_ptr e, Response r) {
    if (!e) {
      response = std::move(r);
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      error = ex.what();
    }
  });
  // Returns when no work is left, so the handler has run on this thread and filled `response` or
  // `error`.
  io.run();
  if (!error.empty()) return fail(error);
  return response;
}

}  // namespace vocaro::update::detail
