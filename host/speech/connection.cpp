#include "speech/connection.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "speech/stream_address.hpp"
#include "speech/transcript.hpp"

namespace vocaro {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view close_stream_message = R"({"type":"CloseStream"})";
constexpr std::string_view keep_alive_message = R"({"type":"KeepAlive"})";
constexpr std::size_t service_text_limit = 160;

template <class Socket>
constexpr bool is_tls = std::is_same_v<Socket, TlsSocket>;

// The connect limit as a timer beside the opening steps: when it fires it closes the socket (and stops
// the name lookup), so whichever step is running fails and is reported as a timeout.
struct OpenDeadline {
  explicit OpenDeadline(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  bool expired = false;
  bool disarmed = false;
};

class DeadlineGuard {
 public:
  explicit DeadlineGuard(std::shared_ptr<OpenDeadline> deadline) : deadline_(std::move(deadline)) {}
  ~DeadlineGuard() {
    deadline_->disarmed = true;
    deadline_->timer.cancel();
  }
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

 private:
  std::shared_ptr<OpenDeadline> deadline_;
};

std::string describe(const error_code& ec) { return ec.message(); }

// The name lookup runs on a helper thread that cannot be interrupted, so the connection does not wait
// for it beyond the connect limit: the lookup keeps its own state alive and may finish unheard.
struct Lookup {
  explicit Lookup(const asio::any_io_executor& executor) : resolver(executor), done(executor) {
    done.expires_at(Clock::time_point::max());
  }
  tcp::resolver resolver;
  asio::steady_timer done;
  std::optional<error_code> result;
  tcp::resolver::results_type endpoints;
};

template <class Socket>
asio::awaitable<Status> open_socket(Socket& socket, const StreamEndpoint& endpoint, std::string_view token,
                                    const ConnectionContext& context) {
  auto executor = socket.get_executor();
  auto lookup = std::make_shared<Lookup>(executor);
  auto deadline = std::make_shared<OpenDeadline>(executor);
  DeadlineGuard guard(deadline);
  deadline->timer.expires_after(context.options.connect_limit);
  deadline->timer.async_wait([deadline, lookup, &socket](error_code ec) {
    if (ec || deadline->disarmed) return;
    deadline->expired = true;
    lookup->resolver.cancel();
    lookup->done.cancel();
    beast::get_lowest_layer(socket).close();
  });
  auto step_failed = [&](std::string_view step, const error_code& ec) {
    if (deadline->expired) return fail("connect: timed out after " + compact_duration(context.options.connect_limit));
    return fail(std::string(step) + ": " + describe(ec));
  };

  lookup->resolver.async_resolve(endpoint.host, endpoint.port,
                                 [lookup](error_code ec, tcp::resolver::results_type endpoints) {
                                   lookup->result = ec;
                                   lookup->endpoints = std::move(endpoints);
                                   lookup->done.cancel();
                                 });
  while (!lookup->result && !deadline->expired) {
    co_await lookup->done.async_wait(use_tuple);
    co_await throw_if_aborted();
  }
  if (deadline->expired) co_return step_failed("resolve", asio::error::timed_out);
  if (*lookup->result) co_return step_failed("resolve", *lookup->result);
  auto results = lookup->endpoints;

  auto [connect_ec, peer] = co_await beast::get_lowest_layer(socket).async_connect(results, use_tuple);
  co_await throw_if_aborted();
  if (connect_ec) co_return step_failed("connect", connect_ec);

  if constexpr (is_tls<Socket>) {
    auto& tls = socket.next_layer();
    error_code not_literal;
    asio::ip::make_address(endpoint.host, not_literal);
    // SNI carries names only; an IP literal is checked against the certificate all the same.
    bool literal = !not_literal;
    if (!literal && !SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str())) {
      co_return fail("tls handshake: cannot set the server name");
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
    auto [tls_ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    co_await throw_if_aborted();
    if (tls_ec) co_return step_failed("tls handshake", tls_ec);
  }

  socket.set_option(websocket::stream_base::decorator(
      [authorization = "Bearer " + std::string(token)](websocket::request_type& request) {
        request.set(beast::http::field::authorization, authorization);
      }));
  websocket::response_type response;
  auto [handshake_ec] = co_await socket.async_handshake(response, endpoint.host_header, endpoint.target, use_tuple);
  co_await throw_if_aborted();
  if (handshake_ec == websocket::error::upgrade_declined) {
    co_return fail("websocket handshake: refused by the service (HTTP " + std::to_string(response.result_int()) + ")");
  }
  if (handshake_ec) co_return step_failed("websocket handshake", handshake_ec);
  co_return ok_status();
}

// Completions of the operations the streaming loop waits on together. Each completion records its
// result and wakes the loop; the loop re-arms a source only after handling it, so one message is
// written at a time and the next chunk is taken only after the last one went out.
struct Pending {
  explicit Pending(const asio::any_io_executor& executor) : wake(executor), keep_alive(executor), watchdog(executor) {
    wake.expires_at(Clock::time_point::max());
  }
  asio::steady_timer wake;
  asio::steady_timer keep_alive;
  asio::steady_timer watchdog;
  asio::cancellation_signal chunk_wait_cancel;
  beast::flat_buffer buffer;

  bool chunk_ready = false;
  bool tick = false;
  bool watch = false;
  std::optional<error_code> read;
  bool over = false;

  Clock::time_point last_heard = Clock::now();
  bool pinged = false;

  void notify() { wake.cancel(); }
  void heard() {
    last_heard = Clock::now();
    pinged = false;
  }
};

// Stops everything the loop left running, also when an abort unwinds it. The pending read keeps the
// socket alive until it has completed: a TLS read still in flight refers to the stream's buffers.
template <class Socket>
class PendingGuard {
 public:
  PendingGuard(std::shared_ptr<Pending> pending, std::shared_ptr<Socket> socket)
      : pending_(std::move(pending)), socket_(std::move(socket)) {}
  ~PendingGuard() {
    pending_->over = true;
    pending_->chunk_wait_cancel.emit(asio::cancellation_type::terminal);
    pending_->keep_alive.cancel();
    pending_->watchdog.cancel();
    pending_->wake.cancel();
    beast::get_lowest_layer(*socket_).close();
  }
  PendingGuard(const PendingGuard&) = delete;
  PendingGuard& operator=(const PendingGuard&) = delete;

 private:
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<Socket> socket_;
};

bool ended_by_service(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

template <class Socket>
asio::awaitable<error_code> send_text(Socket& socket, std::string_view text) {
  socket.text(true);
  auto [ec, written] = co_await socket.async_write(asio::buffer(text.data(), text.size()), use_tuple);
  co_await throw_if_aborted();
  co_return ec;
}

template <class Socket>
asio::awaitable<ConnectionOutcome> close_stream(Socket& socket, ConnectionOutcome::Kind kind) {
  if (auto ec = co_await send_text(socket, close_stream_message)) {
    co_return ConnectionOutcome::failure("send: " + describe(ec));
  }
  co_return ConnectionOutcome{kind, {}};
}

template <class Socket>
asio::awaitable<ConnectionOutcome> stream_audio(std::shared_ptr<Socket> socket_ptr, ConnectionContext& context) {
  Socket& socket = *socket_ptr;
  const std::string label(context.label);
  auto log = [&](const std::string& line) { context.options.log(line); };
  log("[vo-diag] " + label + " deepgram socket connected");

  std::uint64_t backlog = 0;
  while (auto chunk = context.chunks.try_take()) backlog += chunk->size();
  if (backlog > 0) log("[vo-diag] " + label + " dropped " + std::to_string(backlog) + " backlog bytes on reconnect");

  std::uint64_t bytes_sent = 0;
  std::uint32_t chunks_sent = 0;
  bool audio_since_tick = false;
  const auto period = context.options.keepalive_period;
  const auto silence = context.options.silence_limit;

  auto pending = std::make_shared<Pending>(socket.get_executor());
  PendingGuard<Socket> guard(pending, socket_ptr);
  socket.control_callback([pending](websocket::frame_type, beast::string_view) { pending->heard(); });

  auto arm_chunk = [&] {
    // The wake-up must come back on this executor: the writer thread only posts it.
    context.chunks.async_wait(asio::bind_executor(
        socket.get_executor(),
        asio::bind_cancellation_slot(pending->chunk_wait_cancel.slot(), [pending](error_code ec) {
          if (pending->over || ec) return;
          pending->chunk_ready = true;
          pending->notify();
        })));
  };
  auto arm_read = [&] {
    socket.async_read(pending->buffer, [pending, socket_ptr](error_code ec, std::size_t) {
      if (pending->over) return;
      if (!ec) pending->heard();
      pending->read = ec;
      pending->notify();
    });
  };
  // The next tick is due a whole period after this one was handled, so a late tick pushes the
  // following ones back instead of bunching them up.
  auto arm_tick = [&] {
    pending->keep_alive.expires_after(period);
    pending->keep_alive.async_wait([pending](error_code ec) {
      if (pending->over || ec) return;
      pending->tick = true;
      pending->notify();
    });
  };
  auto arm_watchdog = [&] {
    pending->watchdog.expires_at(pending->last_heard + (pending->pinged ? silence : silence / 2));
    pending->watchdog.async_wait([pending](error_code ec) {
      if (pending->over || ec) return;
      pending->watch = true;
      pending->notify();
    });
  };

  // The first tick is due at once and consumed here.
  arm_chunk();
  arm_read();
  arm_tick();
  arm_watchdog();

  enum Source { chunk_source, tick_source, read_source, watch_source, source_count };
  int first = 0;
  for (;;) {
    std::optional<Source> ready;
    for (int k = 0; k < source_count && !ready; ++k) {
      auto source = static_cast<Source>((first + k) % source_count);
      bool is_ready = (source == chunk_source && pending->chunk_ready) || (source == tick_source && pending->tick) ||
                      (source == read_source && pending->read) || (source == watch_source && pending->watch);
      if (is_ready) ready = source;
    }
    if (!ready) {
      pending->wake.expires_at(Clock::time_point::max());
      co_await pending->wake.async_wait(use_tuple);
      co_await throw_if_aborted();
      continue;
    }
    // Rotate so no source can starve the others when several are ready together.
    first = (*ready + 1) % source_count;

    switch (*ready) {
      case chunk_source: {
        pending->chunk_ready = false;
        if (auto chunk = context.chunks.try_take()) {
          bytes_sent += chunk->size();
          ++chunks_sent;
          audio_since_tick = true;
          if (chunks_sent % 200 == 0) {
            log("[vo-diag] " + label + " sent " + std::to_string(bytes_sent) + " bytes to deepgram");
          }
          socket.binary(true);
          auto [ec, written] = co_await socket.async_write(asio::buffer(*chunk), use_tuple);
          co_await throw_if_aborted();
          if (ec) co_return ConnectionOutcome::failure("send: " + describe(ec));
          arm_chunk();
        } else if (context.chunks.finished()) {
          co_return co_await close_stream(socket, ConnectionOutcome::Kind::audio_ended);
        } else {
          arm_chunk();
        }
        break;
      }
      case tick_source: {
        pending->tick = false;
        if (audio_since_tick) {
          audio_since_tick = false;
        } else if (auto ec = co_await send_text(socket, keep_alive_message)) {
          co_return ConnectionOutcome::failure("send: " + describe(ec));
        }
        arm_tick();
        break;
      }
      case read_source: {
        error_code ec = *pending->read;
        pending->read.reset();
        if (ended_by_service(ec)) co_return ConnectionOutcome{ConnectionOutcome::Kind::closed_by_service, {}};
        if (ec) co_return ConnectionOutcome::failure("receive: " + describe(ec));
        if (socket.got_text()) {
          std::string text = beast::buffers_to_string(pending->buffer.data());
          log("[vo-diag] " + label + " dg: " + std::string(first_characters(text, service_text_limit)));
          handle_transcript(context.emitter, label, text);
        }
        pending->buffer.consume(pending->buffer.size());
        arm_read();
        break;
      }
      case watch_source: {
        pending->watch = false;
        auto quiet = Clock::now() - pending->last_heard;
        if (quiet >= silence) {
          co_return ConnectionOutcome::failure("receive: nothing from the service for " + compact_duration(silence));
        }
        if (quiet >= silence / 2 && !pending->pinged) {
          pending->pinged = true;
          auto [ping_ec] = co_await socket.async_ping({}, use_tuple);
          co_await throw_if_aborted();
          if (ping_ec) co_return ConnectionOutcome::failure("send: " + describe(ping_ec));
        }
        arm_watchdog();
        break;
      }
      case source_count:
        break;
    }

    if (context.stop.load()) co_return co_await close_stream(socket, ConnectionOutcome::Kind::stop_requested);
  }
}

template <class Socket>
asio::awaitable<ConnectionOutcome> connect_and_stream(std::shared_ptr<Socket> socket, const StreamEndpoint& endpoint,
                                                      std::string_view token, ConnectionContext& context) {
  auto opened = co_await open_socket(*socket, endpoint, token, context);
  if (!opened) co_return ConnectionOutcome::failure(opened.error());
  co_return co_await stream_audio(std::move(socket), context);
}

}  // namespace

asio::awaitable<void> throw_if_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

std::string_view first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only; continuation bytes look like 10xxxxxx.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

bool usable_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

asio::awaitable<ConnectionOutcome> run_connection(ConnectionContext& context, std::string_view address,
                                                  std::string_view token) {
  auto endpoint = parse_stream_address(address);
  if (!endpoint) co_return ConnectionOutcome::failure("address: " + endpoint.error());
  if (!usable_header_value(token)) {
    co_return ConnectionOutcome::failure("websocket handshake: the token cannot be sent as a header value");
  }
  auto executor = co_await asio::this_coro::executor;
  if (endpoint->tls) {
    co_return co_await connect_and_stream(std::make_shared<TlsSocket>(executor, context.tls()), *endpoint, token,
                                          context);
  }
  co_return co_await connect_and_stream(std::make_shared<PlainSocket>(executor), *endpoint, token, context);
}

}  // namespace vocaro
