/*
 * Checks that the coach verifies the certificate of an HTTPS model server, by calling the same
 * kind of upstream once without and once with its certificate in the trust store. Certificate
 * makes the key pair on disk, TlsUpstream serves one connection with it, and coach_over() runs a
 * short-lived coach against a URL and returns status and body as one string. The second run
 * depends on SSL_CERT_FILE being set before its coach is built, and the test restores the variable
 * afterwards.
 */
#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "coach/server.hpp"
#include "coach/tests/http_test_client.hpp"

namespace vocaro::services {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;
using net::ip::tcp;

// A self-signed certificate for 127.0.0.1, made with the openssl tool for this test run.
struct Certificate {
  // The process id keeps test runs side by side out of each other's files. dir must stay the first
  // member, since cert and key are built from it.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vocaro-tls-" + std::to_string(::getpid()));
  std::string cert = (dir / "cert.pem").string();
  std::string key = (dir / "key.pem").string();
  bool ok = false;
  Certificate() {
    std::filesystem::create_directories(dir);
    // The address is in subjectAltName because the client connects by IP and checks it there. The
    // key is left unencrypted so that the server can load it without a passphrase.
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~Certificate() { std::filesystem::remove_all(dir); }
};

// One HTTPS request answered with a streamed chat completion.
class TlsUpstream {
 public:
  explicit TlsUpstream(const Certificate& c)
      : tls_(ssl::context::tls_server), acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain_file(c.cert);
    tls_.use_private_key_file(c.key, ssl::context::pem);
    // The acceptor is already listening when the thread starts, so a client may connect as soon as
    // the constructor returns. The thread serves one connection and ends, which is why the test
    // makes a new upstream for each attempt.
    thread_ = std::thread([this] {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) return;  // the client refused the certificate
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      std::string delta = R"(data: {"choices":[{"delta":{"content":"Over TLS."}}]})";
      std::string reply = testing::chunked_head("text/event-stream") + testing::chunk(delta + "\n\ndata: [DONE]\n\n") +
                          testing::chunk("");
      net::write(stream, net::buffer(reply), ec);
      stream.shutdown(ec);
    });
  }
  ~TlsUpstream() {
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1"; }

 private:
  net::io_context io_;
  ssl::context tls_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Everything lives inside this call, so each use builds a new server that loads its trust settings
// afresh. The runner is joined before the server and io go out of scope. A good run gives "200
// Over TLS.".
std::string coach_over(const std::string& base_url) {
  net::io_context io;
  CoachConfig config;
  config.port = 0;
  config.local_speech.secret = "s";
  config.model = {base_url, "k", "m"};
  CoachServer server(io, config);
  unsigned short port = *server.listen();
  std::thread runner([&] { io.run(); });
  auto reply = testing::post(port, "/v1/onboard/chat", R"({"messages":[]})");
  server.stop();
  io.stop();
  runner.join();
  return std::to_string(reply.status) + " " + reply.body;
}

TEST(CoachModelMode, TalksToTheModelOverVerifiedTls) {
  Certificate certificate;
  ASSERT_TRUE(certificate.ok) << "openssl could not make a test certificate";
  {
    // Not in the trust store: the handshake is refused and the app gets a 503.
    TlsUpstream untrusted(certificate);
    EXPECT_EQ(coach_over(untrusted.url()).substr(0, 3), "503");
  }
  // Trusted through the standard variable OpenSSL reads for its store.
  const char* previous = std::getenv("SSL_CERT_FILE");
  // Copied, because the setenv below may invalidate the pointer getenv returned.
  std::string saved = previous ? previous : "";
  ::setenv("SSL_CERT_FILE", certificate.cert.c_str(), 1);
  TlsUpstream trusted(certificate);
  EXPECT_EQ(coach_over(trusted.url()), "200 Over TLS.");
  if (previous)
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace vocaro::services
