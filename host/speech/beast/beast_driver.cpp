// The Beast driver: opens each connection with Beast over Asio (OpenSSL for wss) and performs the
// stream machine's writes and reads on it.

#include "speech/connection.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <type_traits>

#include "speech/stream_address.hpp"

namespace vocaro {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Awaited operations hand back their error code as a value instead of throwing, so open_socket()
// can put the failing step's name in the message.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

template <class Socket>
constexpr bool is_tls = std::is_same_v<Socket, TlsSocket>;

std::string describe(const error_code& ec) { return ec.message(); }

// A peer that goes away without a close frame, seen as a plain end of stream or a cut TLS stream,
// counts as closed by the service, not as a receive failure.
bool ended_by_service(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// The connect limit as a timer beside the opening steps: when it fires it closes the socket and stops
// waiting for the name lookup, so whichever step is running fails and is reported as timed out.
struct Opening {
  explicit Opening(const asio::any_io_executor& executor) : timer(executor), lookup_done(executor) {
    // This timer serves as an event: it never expires by itself, so a wait on it ends only through
    // cancel().
    lookup_done.expires_at(std::chrono::steady_clock::time_point::max());
  }
  asio::steady_timer timer;
  // Set only by the limit's handler; it tells a timeout apart from the step's own error.
  bool expired = false;
  // Cancelling a timer cannot recall a handler that is already queued, so late handlers check this
  // flag before they touch anything.
  bool over = false;
  asio::steady_timer lookup_done;
  std::optional<ResolveResult> lookup;
};

// Ends the opening on every way out of open_socket(), an exception from an abort included. The
// state is shared because the resolver's callback may outlive the coroutine.
class OpeningGuard {
 public:
  explicit OpeningGuard(std::shared_ptr<Opening> opening) : opening_(std::move(opening)) {}
  ~OpeningGuard() {
    opening_->over = true;
    opening_->timer.cancel();
    opening_->lookup_done.cancel();
  }
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;

 private:
  std::shared_ptr<Opening> opening_;
};

// Runs lookup, connect, TLS and upgrade in order and returns the first failure, prefixed with its
// step; an abort throws instead. One limit covers all steps together: with 10 s, a 4 s lookup and
// a 3 s connect leave 3 s for the handshakes.
template <class Socket>
asio::awaitable<Status> open_socket(Socket& socket, const StreamEndpoint& endpoint, std::string_view token,
                                    const StreamOptions& options) {
  auto executor = socket.get_executor();
  auto opening = std::make_shared<Opening>(executor);
  OpeningGuard guard(opening);
  opening->timer.expires_after(options.connect_limit);
  // The socket is captured by reference and may be gone once the opening is over, hence the check
  // of `over` before it is used.
  opening->timer.async_wait([opening, &socket](error_code ec) {
    if (ec || opening->over) return;
    opening->expired = true;
    opening->lookup_done.cancel();
    beast::get_lowest_layer(socket).close();
  });
  std::string_view step = "resolve";
  // After a timeout the step's own error merely reflects the closed socket, so `expired` takes
  // precedence over `ec`.
  auto step_failed = [&](const error_code& ec) {
    if (opening->expired)
      return fail(std::string(step) + ": timed out after " + compact_duration(options.connect_limit));
    return fail(std::string(step) + ": " + describe(ec));
  };

  // The answer may come from another thread, late or never; only the first one while opening counts.
  options.resolve(executor, endpoint.host, endpoint.port, [opening, executor](ResolveResult result) {
    // Posting brings the answer to the socket's executor, so `opening` is not touched from the
    // resolver's thread.
    asio::post(executor, [opening, result = std::move(result)]() mutable {
      if (opening->over || opening->lookup) return;
      opening->lookup = std::move(result);
      opening->lookup_done.cancel();
    });
  });
  // The wait's own result is ignored, since an answer, the limit and an abort all end it by
  // cancellation. The two conditions and the abort check tell them apart.
  while (!opening->lookup && !opening->expired) {
    co_await opening->lookup_done.async_wait(use_tuple);
    co_await throw_if_aborted();
  }
  // Must come before the lines below: on a timeout `lookup` may still be empty and cannot be
  // dereferenced.
  if (opening->expired) co_return step_failed(asio::error::timed_out);
  if (opening->lookup->error) co_return step_failed(opening->lookup->error);
  if (opening->lookup->endpoints.empty()) co_return step_failed(asio::error::host_not_found);

  step = "connect";
  // Tries the resolved endpoints in turn until one accepts.
  auto [connect_ec, peer] =
      co_await beast::get_lowest_layer(socket).async_connect(opening->lookup->endpoints, use_tuple);
  // Checked before the error, so that an abort leaves as an exception and is not returned as a
  // connect failure.
  co_await throw_if_aborted();
  if (connect_ec) co_return step_failed(connect_ec);

  if constexpr (is_tls<Socket>) {
    step = "tls handshake";
    auto& tls = socket.next_layer();
    error_code not_literal;
    // Parsing serves only as a test: a numeric address parses and gets no SNI, while a host name
    // fails to parse and is sent.
    asio::ip::make_address(endpoint.host, not_literal);
    // SNI carries names only; an IP literal is checked against the certificate all the same.
    bool literal = !not_literal;
    if (!literal && !SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str())) {
      co_return fail("tls handshake: cannot set the server name");
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    // Peer verification alone checks the certificate chain; this callback also requires the
    // certificate to match the host.
    tls.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
    auto [tls_ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    co_await throw_if_aborted();
    if (tls_ec) co_return step_failed(tls_ec);
  }

  step = "websocket handshake";
  // Must be set before the handshake, which calls it while building the upgrade request. It owns a
  // copy of the header text because `token` is only a view.
  socket.set_option(websocket::stream_base::decorator(
      [authorization = "Bearer " + std::string(token)](websocket::request_type& request) {
        request.set(beast::http::field::authorization, authorization);
      }));
  websocket::response_type response;
  auto [handshake_ec] = co_await socket.async_handshake(response, endpoint.host_header, endpoint.target, use_tuple);
  co_await throw_if_aborted();
  // Here the service did answer over HTTP, so its status is reported: a 401 gives "(HTTP 401)".
  if (handshake_ec == websocket::error::upgrade_declined) {
    co_return fail("websocket handshake: refused by the service (HTTP " + std::to_string(response.result_int()) + ")");
  }
  if (handshake_ec) co_return step_failed(handshake_ec);
  co_return ok_status();
}

// One open socket performing the machine's I/O. Every completion checks `over_` first: once the
// connection is dropped, late completions (the cancelled read and write) have nothing to report.
template <class Socket>
class BeastLink final : public Link, public std::enable_shared_from_this<BeastLink<Socket>> {
 public:
  // The core owns the link while streaming, so the link refers back weakly; two strong pointers
  // would keep both alive for good.
  BeastLink(std::shared_ptr<Socket> socket, std::weak_ptr<StreamCore> core)
      : socket_(std::move(socket)), core_(std::move(core)) {}

  void start_reading() override {
    // The socket stores this callback and the link owns the socket, so a strong capture would be a
    // cycle. The frame type is ignored: any control frame is reported as a Pong.
    socket_->control_callback([weak = this->weak_from_this()](websocket::frame_type, beast::string_view) {
      // Inside the read operation: report it once that has returned to the loop.
      if (auto self = weak.lock()) {
        asio::post(self->socket_->get_executor(), [self] { self->report(stream::Pong{}); });
      }
    });
    read();
  }

  void send(bool binary, std::shared_ptr<const std::string> payload) override {
    // Sets the type of the message written next, so it must precede the write. Beast allows one
    // such write at a time: the next send has to wait for this one's completion.
    socket_->binary(binary);
    // The payload and the socket stay alive until the write has completed, also after a drop.
    socket_->async_write(asio::buffer(*payload), [self = this->shared_from_this(), payload](
                                                     error_code ec, std::size_t) { self->write_completed(ec); });
  }

  // WriteDone here means only that the ping was sent; the peer's answer arrives through the
  // control callback.
  void ping() override {
    socket_->async_ping({}, [self = this->shared_from_this()](error_code ec) { self->write_completed(ec); });
  }

  void drop() override {
    if (over_) return;
    // Set before closing, so that the operations the close cancels are not reported as failures.
    // The close is abrupt: no WebSocket close frame is sent.
    over_ = true;
    beast::get_lowest_layer(*socket_).close();
  }

 private:
  void read() {
    socket_->async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (self->over_) return;
      if (ended_by_service(ec)) return self->report(stream::ServiceClosed{});
      if (ec) return self->report(stream::ReceiveFailed{describe(ec)});
      if (self->socket_->got_text()) {
        std::string text = beast::buffers_to_string(self->buffer_.data());
        // Without this the next read would append to the old message: "ab" followed by "cd" would
        // be delivered as "abcd".
        self->buffer_.consume(self->buffer_.size());
        self->report(stream::MessageReceived{std::move(text)});
      } else {
        self->buffer_.consume(self->buffer_.size());
        // Binary messages are discarded, but they still tell the machine that the peer is alive.
        self->report(stream::Pong{});
      }
      // The report may have led the core to a verdict and dropped this link, in which case no
      // further read may start.
      if (!self->over_) self->read();
    });
  }

  void write_completed(error_code ec) {
    if (over_) return;
    if (ec) {
      report(stream::WriteFailed{describe(ec)});
    } else {
      report(stream::WriteDone{});
    }
  }

  void report(stream::Event event) {
    // Needed for posted control-frame reports too, which can run after a drop.
    if (over_) return;
    if (auto core = core_.lock()) core->feed(std::move(event));
  }

  std::shared_ptr<Socket> socket_;
  std::weak_ptr<StreamCore> core_;
  beast::flat_buffer buffer_;
  bool over_ = false;
};

std::shared_ptr<asio::ssl::context> system_tls() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it a
// namespace-level const would be invisible to connection.cpp.
const bool driver_can_ping = true;

// A failure before streaming leaves `connected_for` empty. Both views must stay valid while the
// coroutine is suspended.
asio::awaitable<ConnectionResult> StreamCore::run_connection(std::string_view address, std::string_view token) {
  auto endpoint = connection_target(address, token);
  if (!endpoint) co_return ConnectionResult{ConnectionOutcome::failure(endpoint.error()), {}};
  if (endpoint->tls) {
    // Made on first use: loading the certificate store is not free.
    if (!options_.tls) options_.tls = system_tls();
    // The context remains in `options_`, so later connections of the same stream reuse the loaded
    // certificates.
    auto socket = std::make_shared<TlsSocket>(executor_, *options_.tls);
    auto opened = co_await open_socket(*socket, *endpoint, token, options_);
    if (!opened) co_return ConnectionResult{ConnectionOutcome::failure(opened.error()), {}};
    co_return co_await stream_on(std::make_shared<BeastLink<TlsSocket>>(socket, weak_from_this()));
  }
  auto socket = std::make_shared<PlainSocket>(executor_);
  auto opened = co_await open_socket(*socket, *endpoint, token, options_);
  if (!opened) co_return ConnectionResult{ConnectionOutcome::failure(opened.error()), {}};
  co_return co_await stream_on(std::make_shared<BeastLink<PlainSocket>>(socket, weak_from_this()));
}

}  // namespace vocaro
