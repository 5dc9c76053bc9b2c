#include "shell/update/http_fetch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/identity.hpp"

namespace vocaro::update {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path;
};

Expected<Target> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("not a URL: " + std::string(url));
  const auto& u = *parsed;
  Target t;
  std::string scheme(u.scheme());
  if (scheme == "https") {
    t.tls = true;
  } else if (scheme != "http") {
    return fail("updates are only fetched over https");
  }
  t.host = std::string(u.encoded_host());
  if (t.host.empty()) return fail("update URL has no host");
  if (!t.tls && !is_loopback_host(t.host)) return fail("updates are only fetched over https");
  t.port = u.has_port() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.path = std::string(u.encoded_resource());
  if (t.path.empty() || t.path[0] != '/') t.path = "/" + t.path;
  if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  return t;
}

struct Response {
  unsigned status = 0;
  std::string location;
  std::string body;
};

template <class Stream>
asio::awaitable<Response> exchange(Stream& stream, const Target& t, const FetchLimits& limits) {
  http::request<http::empty_body> req{http::verb::get, t.path, 11};
  req.set(http::field::host, t.host);
  req.set(http::field::user_agent, std::string(identity::kProductName) + "/" + std::string(identity::kVersion));
  co_await http::async_write(stream, req, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(limits.max_bytes);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  auto& res = parser.get();
  Response out;
  out.status = res.result_int();
  if (auto it = res.find(http::field::location); it != res.end()) out.location = std::string(it->value());
  out.body = std::move(res.body());
  co_return out;
}

asio::awaitable<Response> fetch_once(const Target& t, const FetchLimits& limits) {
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
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(executor, ctx);
  if (!SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str())) {
    throw beast::system_error(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  }
  stream.set_verify_callback(asio::ssl::host_name_verification(t.host));
  beast::get_lowest_layer(stream).expires_after(limits.timeout);
  co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_return co_await exchange(stream, t, limits);
}

// Redirects may be relative to the URL that answered.
std::string resolve_location(std::string_view base, const std::string& location) {
  auto base_url = boost::urls::parse_uri(base);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!base_url || !ref) return location;
  boost::urls::url out;
  if (boost::urls::resolve(*base_url, *ref, out)) return std::string(out.buffer());
  return location;
}

}  // namespace

Status check_update_url(std::string_view url) {
  auto t = parse_target(url);
  if (!t) return std::move(t).take_error();
  return ok_status();
}

Expected<std::string> http_get(std::string_view first_url, const FetchLimits& limits) {
  std::string url(first_url);
  for (int hop = 0; hop <= limits.max_redirects; ++hop) {
    auto target = parse_target(url);
    if (!target) return std::move(target).take_error();
    asio::io_context io;
    Response response;
    std::string error;
    asio::co_spawn(io, fetch_once(*target, limits), [&](std::exception_ptr e, Response r) {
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
    io.run();
    if (!error.empty()) return fail(error);
    if (response.status >= 300 && response.status < 400 && !response.location.empty()) {
      url = resolve_location(url, response.location);
      continue;
    }
    if (response.status != 200) return fail("server answered " + std::to_string(response.status));
    return std::move(response.body);
  }
  return fail("too many redirects");
}

}  // namespace vocaro::update
