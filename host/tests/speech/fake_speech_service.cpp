/*
 * Runs a small WebSocket server on its own thread for the speech tests. An accept loop starts one
 * session coroutine per connection, and the plan picks how that session behaves, from never
 * answering to serving fully. Sessions record what they receive under a mutex and signal each
 * change, which is what wait_until on the test's thread waits for. Sending and closing go the
 * other way: they are posted to the service thread, which alone touches the sockets of running
 * sessions. A helper makes the certificate for wss.
 */
#include "fake_speech_service.hpp"

// wss needs OpenSSL, which the Windows build has not: there the stand-in serves ws only.
#if VOCARO_FAKE_SERVICE_TLS
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace vocaro::testing {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown, so a session can end
// quietly when its client goes away.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using PlainSocket = websocket::stream<tcp::socket>;
#if VOCARO_FAKE_SERVICE_TLS
using TlsSocket = websocket::stream<beast::ssl_stream<tcp::socket>>;
#endif
}  // namespace

// Held by shared_ptr: the service thread and each posted function keep their own reference, so
// none of them can outlive the state it uses.
struct FakeSpeechService::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  Plan plan;
  std::function<void(int)> on_accept;
  // When false, the contents of binary messages are not stored, except for each connection's
  // first. Texts are still stored and the binary counters still run, which keeps long streams
  // cheap in memory.
  bool record_payloads = true;
#if VOCARO_FAKE_SERVICE_TLS
  std::unique_ptr<asio::ssl::context> tls;
#endif
  bool serves_tls = false;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Connection> connections;  // guarded by mutex
  std::uint64_t binary_bytes = 0;       // guarded by mutex

  // Service thread only: the newest served connection.
  std::function<void(std::string)> send_current;
  std::function<void()> close_current;
  // Dropping the last reference to a socket would close it, and the client would then see an ended
  // connection rather than a silent one.
  std::vector<std::shared_ptr<void>> held;  // connections kept open without being served

  // The index counts accepted connections from 0 and is what the plan and on_accept receive. The
  // loop ends at the first accept error. The TLS handshake is left to the session, so a slow
  // client doesn't hold up later ones.
  asio::awaitable<void> accept_loop() {
    for (int index = 0;; ++index) {
      auto [ec, socket] = co_await acceptor->async_accept(use_tuple);
      if (ec) co_return;
#if VOCARO_FAKE_SERVICE_TLS
      if (tls) {
        auto ws = std::make_shared<TlsSocket>(std::move(socket), *tls);
        asio::co_spawn(io, session(ws, index), asio::detached);
        continue;
      }
#endif
      {
        auto ws = std::make_shared<PlainSocket>(std::move(socket));
        asio::co_spawn(io, session(ws, index), asio::detached);
      }
    }
  }

  template <class Socket>
  asio::awaitable<void> session(std::shared_ptr<Socket> ws, int index) {
    Behaviour behaviour = plan ? plan(index) : Behaviour::serve;
    // The position is kept instead of a reference, because a later connection may make the vector
    // move its elements. Entries are not removed, so the position stays valid.
    std::size_t slot;
    {
      std::lock_guard lock(mutex);
      slot = connections.size();
      connections.emplace_back();
      connections.back().accepted_at = std::chrono::steady_clock::now();
    }
    changed.notify_all();
    // This comes before the TLS handshake and before any read, so the client gets a TCP connection
    // and nothing more.
    if (behaviour == Behaviour::never_answer) {
      held.push_back(ws);
      co_return;
    }
#if VOCARO_FAKE_SERVICE_TLS
    if constexpr (std::is_same_v<Socket, TlsSocket>) {
      auto [ec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (ec) co_return;
    }
#endif
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The request is read by hand instead of by the WebSocket accept, so its target and
    // authorization can be recorded even if the upgrade is then refused.
    auto [read_ec, n] = co_await http::async_read(ws->next_layer(), buffer, request, use_tuple);
    if (read_ec) co_return;
    {
      std::lock_guard lock(mutex);
      connections[slot].target = std::string(request.target());
      connections[slot].authorization = std::string(request[http::field::authorization]);
    }
    changed.notify_all();
    if (behaviour == Behaviour::refuse_upgrade) {
      http::response<http::string_body> refusal{http::status::unauthorized, request.version()};
      refusal.body() = "bad token";
      refusal.prepare_payload();
      co_await http::async_write(ws->next_layer(), refusal, use_tuple);
      co_return;
    }
    // The client may see the upgrade answered before this coroutine resumes, so texts sent from then on
    // wait in the outbox until the accept has finished.
    auto outbox = std::make_shared<std::deque<std::string>>();
    // These flags are shared because send_current and close_current keep them, along with the
    // socket, after this coroutine has ended.
    auto open = std::make_shared<bool>(false);
    send_current = [this, ws, outbox, open](std::string text) {
      outbox->push_back(std::move(text));
      // A size of 1 means the queue was empty before this text, so no drain is running and one
      // must be started. With "a" still being written, adding "b" makes the size 2 and the running
      // drain takes it next. A second drain would overlap writes, which Beast does not permit.
      if (*open && outbox->size() == 1) asio::co_spawn(io, drain(ws, outbox), asio::detached);
    };
    auto close_asked = std::make_shared<bool>(false);
    auto close = [ws] { ws->async_close(websocket::close_code::normal, [ws](boost::system::error_code) {}); };
    // A close asked for before the upgrade is finished is just noted, and is carried out once the
    // accept has succeeded.
    close_current = [open, close_asked, close] {
      if (*open)
        close();
      else
        *close_asked = true;
    };
    auto [accept_ec] = co_await ws->async_accept(request, use_tuple);
    if (accept_ec) co_return;
    *open = true;
    if (!outbox->empty()) asio::co_spawn(io, drain(ws, outbox), asio::detached);
    if (*close_asked) close();
    // Runs on the service thread, so a callback that blocks holds up every connection.
    if (on_accept) on_accept(index);

    if (behaviour == Behaviour::close_after_handshake) {
      co_await ws->async_close(websocket::close_code::normal, use_tuple);
      co_return;
    }
    // With no read in progress Beast handles no control frames, so pings and close requests from
    // the client go unanswered as well.
    if (behaviour == Behaviour::go_silent) {
      held.push_back(ws);
      co_return;
    }
    beast::flat_buffer message;
    for (;;) {
      auto [ec, size] = co_await ws->async_read(message, use_tuple);
      if (ec) break;
      {
        std::lock_guard lock(mutex);
        bool binary = ws->got_binary();
        if (binary) {
          binary_bytes += message.size();
          // The first binary message is kept regardless of record_payloads, so a test can inspect
          // how the stream began.
          if (connections[slot].binary_count++ == 0) {
            connections[slot].first_binary = beast::buffers_to_string(message.data());
          }
        }
        if (record_payloads || !binary) {
          connections[slot].received.push_back({binary, beast::buffers_to_string(message.data())});
        }
      }
      changed.notify_all();
      // async_read appends to the buffer, so without this the next message would begin with the
      // bytes of this one.
      message.consume(message.size());
    }
  }

  // Writes queued texts one at a time; the queue's front stays in place while it is written.
  template <class Socket>
  asio::awaitable<void> drain(std::shared_ptr<Socket> ws, std::shared_ptr<std::deque<std::string>> outbox) {
    while (!outbox->empty()) {
      ws->text(true);
      auto [ec, n] = co_await ws->async_write(asio::buffer(outbox->front()), use_tuple);
      if (ec) {
        // Emptying the queue after a failed write restores the rule that an empty queue means no
        // running drain.
        outbox->clear();
        co_return;
      }
      outbox->pop_front();
    }
  }
};

FakeSpeechService::FakeSpeechService(Plan plan, std::function<void(int)> on_accept, bool record_payloads,
                                     std::optional<Tls> tls, Listen listen)
    : impl_(std::make_shared<Impl>()) {
  // The acceptor is bound and listening once this line is done, so a client may connect before the
  // service thread runs. If the address can't be used, this throws while there is no thread to
  // join yet.
  impl_->acceptor.emplace(impl_->io, tcp::endpoint(asio::ip::make_address(listen.address), listen.port));
  impl_->plan = std::move(plan);
  impl_->on_accept = std::move(on_accept);
  impl_->record_payloads = record_payloads;
  if (tls) {
#if VOCARO_FAKE_SERVICE_TLS
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->certificate_pem));
    impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    impl_->serves_tls = true;
#else
    throw std::runtime_error("this build of the stand-in serves ws only");
#endif
  }
  // The accept loop is queued before the thread starts, because run() returns at once when there
  // is no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeSpeechService::~FakeSpeechService() {
  // Stopping makes run() return without waiting for open sessions. It has to come before the join,
  // as a pending accept would otherwise keep the thread alive.
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeSpeechService::url(const std::string& host) const {
  return (impl_->serves_tls ? "wss://" : "ws://") + host + ":" + std::to_string(port());
}

unsigned short FakeSpeechService::port() const { return impl_->acceptor->local_endpoint().port(); }

// The text is dropped if no client has sent its upgrade request yet. Otherwise it goes to the
// connection whose request was read last.
void FakeSpeechService::send_text(std::string text) {
  asio::post(impl_->io, [impl = impl_, text = std::move(text)]() mutable {
    if (impl->send_current) impl->send_current(std::move(text));
  });
}

void FakeSpeechService::close_current() {
  asio::post(impl_->io, [impl = impl_] {
    if (impl->close_current) impl->close_current();
  });
}

// The condition runs with the mutex held, so it must use the list it is given: calling
// connections() or binary_bytes() from it would lock the same mutex twice. Returns false if it
// still doesn't hold when the timeout ends.
bool FakeSpeechService::wait_until(const std::function<bool(const std::vector<Connection>&)>& condition,
                                   std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return condition(impl_->connections); });
}

// Returns a copy, so the caller can look at it while sessions go on recording.
std::vector<FakeSpeechService::Connection> FakeSpeechService::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::uint64_t FakeSpeechService::binary_bytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->binary_bytes;
}

std::size_t count_text(const FakeSpeechService::Connection& connection, const std::string& text) {
  std::size_t count = 0;
  for (const auto& message : connection.received) count += !message.binary && message.data == text;
  return count;
}

#if VOCARO_FAKE_SERVICE_TLS
FakeSpeechService::Tls make_self_signed_certificate(const std::string& names) {
  // Turns a failed OpenSSL step into an exception that names it.
  auto check = [](bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + step);
  };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  check(cert != nullptr, "certificate");
  // The stored number is one less than the version: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts an hour in the past, so a small difference between clocks doesn't make the
  // certificate invalid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Using the subject as issuer, and its own key to sign, makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names.c_str());
  check(san != nullptr, "names");
  X509_add_ext(cert.get(), san, -1);
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers the fields and extensions set above.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  // The memory BIO owns the bytes, so they are copied into a string before it is freed.
  auto to_pem = [](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    write(bio.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  };
  FakeSpeechService::Tls tls;
  tls.certificate_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); });
  tls.key_pem =
      to_pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return tls;
}

#endif

}  // namespace vocaro::testing
