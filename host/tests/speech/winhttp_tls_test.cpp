// wss through the system's TLS, under Wine, against the https server scripts/tests.d/windows.sh starts: its
// certificate, for "localhost" only, comes from a test CA the prefix trusts only while a test asks. The
// server is no speech service, so a connection whose certificate passes ends at the WebSocket handshake.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "speech_stream_fixture.hpp"
#include "trusted_test_ca.hpp"

namespace vocaro::speech_test {
namespace {

// Wine 8 reports every refused certificate as a secure channel error, without saying why.
constexpr const char* kWineRefusal = "tls handshake: secure channel error (12157)";

::testing::AssertionResult is_one_of(const std::string& got, std::initializer_list<std::string> allowed) {
  if (std::find(allowed.begin(), allowed.end(), got) != allowed.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "unexpected: " << got;
}

class SecureSpeechStream : public SpeechStreamTest {
 protected:
  // Opens a stream to the https server by `host`, the test CA trusted or not, and answers its first failure.
  std::string first_error_at(const std::string& host, bool trust_the_ca) {
    const char* port = std::getenv("VOCARO_TEST_HTTPS_PORT");
    if (!port) {
      ADD_FAILURE() << "run through scripts/tests.d/windows.sh (it starts the https server)";
      return "";
    }
    std::optional<test::TrustedTestCa> ca;
    if (trust_the_ca) {
      ca.emplace();
      if (!ca->ok()) {
        ADD_FAILURE() << "the test CA could not be trusted";
        return "";
      }
    }
    start("wss://" + host + ":" + port + "/v1/listen", options());
    return first_error();
  }

  // The first failure the stream reports, or "" when none came in time.
  std::string first_error() {
    const std::string prefix = "[vocaro] stt stream (user) error: ";
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, 60s, [&] {
      for (const auto& line : lines_) {
        if (line.starts_with(prefix)) {
          found = line.substr(prefix.size());
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

// Each case in a process of its own: Wine's chain engine reads the root store once per process.
TEST_F(SecureSpeechStream, ACertificateFromAnAuthorityTheSystemDoesNotTrustFailsTheHandshake) {
  EXPECT_TRUE(
      is_one_of(first_error_at("localhost", false),
                {"tls handshake: certificate check failed (certificate issued by an untrusted authority) (12175)",
                 kWineRefusal}));
}

TEST_F(SecureSpeechStream, ACertificateForAnotherHostFailsTheHandshake) {
  EXPECT_TRUE(is_one_of(
      first_error_at("127.0.0.1", true),
      {"tls handshake: certificate check failed (certificate issued for another host) (12175)", kWineRefusal}));
}

// The same server passes once its authority is trusted: what failed above was the certificate.
TEST_F(SecureSpeechStream, ATrustedCertificatePassesTheHandshake) {
  EXPECT_EQ(first_error_at("localhost", true), "websocket handshake: refused by the service (HTTP 404)");
}

}  // namespace
}  // namespace vocaro::speech_test
