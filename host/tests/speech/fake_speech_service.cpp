#include "fake_speech_service.hpp"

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
#include <thread>

namespace vocaro::testing {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Socket = websocket::stream<tcp::socket>;
}  // namespace

struct FakeSpeechService::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  Plan plan;
  std::function<void(int)> on_accept;
  bool record_payloads = true;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Connection> connections;  // guarded by mutex
  std::uint64_t binary_bytes = 0;       // guarded by mutex

  // Service thread only.
  std::shared_ptr<Socket> current;
  std::deque<std::string> outbox;
  bool writing = false;
  std::vector<std::shared_ptr<void>> held;  // connections kept open without being served

  asio::awaitable<void> accept_loop() {
    for (int index = 0;; ++index) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket), index), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket, int index) {
    Behaviour behaviour = plan ? plan(index) : Behaviour::serve;
    std::size_t slot;
    {
      std::lock_guard lock(mutex);
      slot = connections.size();
      connections.emplace_back();
      connections.back().accepted_at = std::chrono::steady_clock::now();
    }
    changed.notify_all();
    if (behaviour == Behaviour::never_answer) {
      held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
      co_return;
    }
    auto ws = std::make_shared<Socket>(std::move(socket));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    auto [read_ec, n] = co_await beast::http::async_read(ws->next_layer(), buffer, request, use_tuple);
    if (read_ec) co_return;
    {
      std::lock_guard lock(mutex);
      connections[slot].target = std::string(request.target());
      connections[slot].authorization = std::string(request[beast::http::field::authorization]);
    }
    changed.notify_all();
    auto [accept_ec] = co_await ws->async_accept(request, use_tuple);
    if (accept_ec) co_return;
    if (on_accept) on_accept(index);

    if (behaviour == Behaviour::close_after_handshake) {
      co_await ws->async_close(websocket::close_code::normal, use_tuple);
      co_return;
    }
    if (behaviour == Behaviour::go_silent) {
      held.push_back(ws);
      co_return;
    }
    current = ws;
    beast::flat_buffer message;
    for (;;) {
      auto [ec, size] = co_await ws->async_read(message, use_tuple);
      if (ec) break;
      {
        std::lock_guard lock(mutex);
        bool binary = ws->got_binary();
        if (binary) binary_bytes += message.size();
        if (record_payloads || !binary) {
          connections[slot].received.push_back({binary, beast::buffers_to_string(message.data())});
        }
      }
      changed.notify_all();
      message.consume(message.size());
    }
    if (current == ws) current.reset();
  }

  asio::awaitable<void> drain_outbox(std::shared_ptr<Socket> ws) {
    writing = true;
    while (!outbox.empty()) {
      std::string text = std::move(outbox.front());
      outbox.pop_front();
      ws->text(true);
      auto [ec, n] = co_await ws->async_write(asio::buffer(text), use_tuple);
      if (ec) break;
    }
    outbox.clear();
    writing = false;
  }
};

FakeSpeechService::FakeSpeechService(Plan plan, std::function<void(int)> on_accept, bool record_payloads)
    : impl_(std::make_shared<Impl>()) {
  impl_->plan = std::move(plan);
  impl_->on_accept = std::move(on_accept);
  impl_->record_payloads = record_payloads;
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeSpeechService::~FakeSpeechService() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeSpeechService::url() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FakeSpeechService::send_text(std::string text) {
  asio::post(impl_->io, [impl = impl_, text = std::move(text)]() mutable {
    if (!impl->current) return;
    impl->outbox.push_back(std::move(text));
    if (!impl->writing) asio::co_spawn(impl->io, impl->drain_outbox(impl->current), asio::detached);
  });
}

void FakeSpeechService::close_current() {
  asio::post(impl_->io, [impl = impl_] {
    if (!impl->current) return;
    auto ws = impl->current;
    ws->async_close(websocket::close_code::normal, [ws](boost::system::error_code) {});
  });
}

bool FakeSpeechService::wait_until(const std::function<bool(const std::vector<Connection>&)>& condition,
                                   std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return condition(impl_->connections); });
}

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

}  // namespace vocaro::testing
