/*
 * One background thread accepts connections one after another, reads a single request from each
 * and answers from a route table. Tests fill that table from their own thread, so both sides take
 * the mutex. A path without a route gets 404, and the connection closes when the loop drops its
 * socket.
 */
#pragma once
// A loopback HTTP server for tests: serves fixed bodies by path until destroyed.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vocaro::test {

class LoopbackHttp {
 public:
  // Port 0 lets the system pick a free port, so tests must ask url() for the address. The acceptor
  // is already listening before the thread starts, so an early client waits in the queue.
  LoopbackHttp() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    stopping_ = true;
    boost::system::error_code ec;
    // Knock once so the blocking accept returns and sees the flag.
    boost::asio::ip::tcp::socket knock(io_);
    knock.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }

  void put(const std::string& path, std::string body, unsigned status = 200, std::string location = {}) {
    std::lock_guard lock(mutex_);
    // Putting a path again replaces its earlier answer.
    routes_[path] = Route{std::move(body), status, std::move(location)};
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  struct Route {
    std::string body;
    unsigned status = 200;
    std::string location;
  };

  void serve() {
    namespace http = boost::beast::http;
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) continue;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      http::response<http::string_body> res;
      {
        std::lock_guard lock(mutex_);
        // The whole request target must match, including any query string.
        auto it = routes_.find(std::string(req.target()));
        if (it == routes_.end()) {
          res.result(http::status::not_found);
        } else {
          res.result(it->second.status);
          res.body() = it->second.body;
          if (!it->second.location.empty()) res.set(http::field::location, it->second.location);
        }
      }
      // Sets the Content-Length that tells the client where the body ends.
      res.prepare_payload();
      http::write(socket, res, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::map<std::string, Route> routes_;
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vocaro::test
