#pragma once
// Blocking HTTP helpers for the service tests: a client that reads a reply piece by piece, and a fake
// upstream server whose replies a test scripts.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vocaro::services::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::ip::tcp;

struct Reply {
  int status = 0;
  http::fields headers;
  std::string body;
  std::vector<std::string> pieces;  // body as read, piece by piece
  bool complete = false;            // the body ended as its framing says, not by a broken connection
};

// One request on its own connection, from `from` (a loopback address). `on_piece` sees each piece of the
// body as it is read; returning false stops reading (the reply is then incomplete).
inline Reply post(unsigned short port, const std::string& target, const std::string& body,
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  const std::function<bool(const std::string&)>& on_piece = {}, http::verb verb = http::verb::post,
                  const std::string& from = "127.0.0.1") {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.socket().open(tcp::v4());
  stream.socket().bind(tcp::endpoint(net::ip::make_address(from), 0));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(stream, req);

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  http::read_header(stream, buffer, parser);
  Reply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  reply.headers = parser.get().base();
  char chunk[8192];
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    beast::error_code ec;
    http::read_some(stream, buffer, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) break;
    std::size_t got = sizeof chunk - parser.get().body().size;
    if (got == 0) continue;
    std::string piece(chunk, got);
    reply.body += piece;
    reply.pieces.push_back(piece);
    if (on_piece && !on_piece(piece)) break;
  }
  reply.complete = parser.is_done();
  return reply;
}

// A one-thread HTTP server on loopback. Each request is handed to the script with a writer that sends
// raw bytes on the connection, so a test decides exactly what goes out and when.
class FakeUpstream {
 public:
  struct Seen {
    std::string method, target, body;
    http::fields headers;
  };
  // `send` answers false once the peer has gone away.
  using Script = std::function<void(const Seen&, const std::function<bool(const std::string&)>& send)>;

  explicit FakeUpstream(Script script)
      : script_(std::move(script)), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { run(); });
  }
  ~FakeUpstream() {
    boost::system::error_code ignored;
    stopping_ = true;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    while (!stopping_) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      Seen s{std::string(req.method_string()), std::string(req.target()), req.body(), req.base()};
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(s);
      }
      script_(s, [&](const std::string& bytes) {
        net::write(socket, net::buffer(bytes), ec);
        return !ec;
      });
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  Script script_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::atomic<bool> stopping_{false};
};

// A chunked 200 reply head for scripted streams.
inline std::string chunked_head(const std::string& content_type) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
         "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}
inline std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}
inline std::string whole_reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A gate a scripted server waits on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vocaro::services::testing
