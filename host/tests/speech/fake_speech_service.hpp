#pragma once
// An in-process stand-in for the speech service: a WebSocket server on 127.0.0.1 with its own thread
// that records what each connection sent and behaves as the test plans per connection.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vocaro::testing {

// Where a stand-in service listens: loopback on a free port unless told otherwise.
struct ServiceListen {
  std::string address = "127.0.0.1";
  unsigned short port = 0;
};

class FakeSpeechService {
 public:
  enum class Behaviour {
    serve,                  // accept, record every message, answer pings
    close_after_handshake,  // accept, then send a close frame at once
    never_answer,           // take the TCP connection and never answer the upgrade
    go_silent,              // accept, then never read or write again (no pongs)
    refuse_upgrade,         // answer the upgrade with 401 Unauthorized
  };
  struct Message {
    bool binary = false;
    std::string data;
  };
  struct Connection {
    std::string target;
    std::string authorization;
    std::vector<Message> received;  // binary ones only when payloads are recorded
    std::size_t binary_count = 0;
    std::string first_binary;
    std::chrono::steady_clock::time_point accepted_at;
  };
  using Plan = std::function<Behaviour(int index)>;

  // Certificate and key (PEM) for serving wss.
  struct Tls {
    std::string certificate_pem;
    std::string key_pem;
  };

  using Listen = ServiceListen;

  // `on_accept` runs on the service thread once connection `index` is upgraded, before it behaves.
  explicit FakeSpeechService(Plan plan = {}, std::function<void(int index)> on_accept = {}, bool record_payloads = true,
                             std::optional<Tls> tls = std::nullopt, Listen listen = {});
  ~FakeSpeechService();
  FakeSpeechService(const FakeSpeechService&) = delete;
  FakeSpeechService& operator=(const FakeSpeechService&) = delete;

  // "ws://127.0.0.1:{port}", or wss with `host` when serving TLS.
  std::string url(const std::string& host = "127.0.0.1") const;
  unsigned short port() const;

  // Sends a text message on the newest served connection.
  void send_text(std::string text);
  // Sends a close frame on the newest served connection.
  void close_current();

  // Blocks until `condition` holds for the recorded connections or `timeout` passes.
  bool wait_until(const std::function<bool(const std::vector<Connection>&)>& condition,
                  std::chrono::steady_clock::duration timeout = std::chrono::seconds(30));
  std::vector<Connection> connections() const;
  // Binary bytes received over all connections (also when payloads are not recorded).
  std::uint64_t binary_bytes() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A fresh self-signed certificate for the given subject alternative names.
FakeSpeechService::Tls make_self_signed_certificate(const std::string& names = "DNS:localhost,IP:127.0.0.1");

// Counts only the text messages of one kind, e.g. R"({"type":"KeepAlive"})".
std::size_t count_text(const FakeSpeechService::Connection& connection, const std::string& text);

}  // namespace vocaro::testing
