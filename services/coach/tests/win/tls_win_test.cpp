#include <windows.h>
// After windows.h, which they need.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "coach/server.hpp"
#include "coach/tests/http_test_client.hpp"
#include "trusted_test_ca.hpp"

namespace vocaro::services {
namespace {

namespace fs = std::filesystem;

// The guide asked through a coach whose model is at `base_url`: "status body".
std::string coach_over(const std::string& base_url) {
  boost::asio::io_context io;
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

// The model stands in as a file of scripts/tests.d/windows.sh's https server, whose certificate (for
// "localhost") a test CA made for the run issued. Each test is a process of its own under CTest: the
// system's chain engine keeps what it read of the root store for the process.
class CoachOverTls : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("VOCARO_TEST_HTTPS_ROOT");
    port_ = std::getenv("VOCARO_TEST_HTTPS_PORT") ? std::getenv("VOCARO_TEST_HTTPS_PORT") : "";
    if (!root || port_.empty() || !std::getenv("VOCARO_TEST_CA")) GTEST_SKIP() << "needs windows.sh's https server";
    folder_ = fs::path(root) / ("coach-tls-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder_ / "v1" / "chat");
    test::write_file(folder_ / "v1" / "chat" / "completions",
                     "data: {\"choices\":[{\"delta\":{\"content\":\"Over TLS.\"}}]}\n\ndata: [DONE]\n\n");
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  std::string base(const std::string& host) const {
    return "https://" + host + ":" + port_ + "/" + folder_.filename().string() + "/v1";
  }

 private:
  std::string port_;
  fs::path folder_;
};

TEST_F(CoachOverTls, RefusesAModelTheSystemDoesNotTrust) {
  // The handshake is refused and the app gets a 503.
  EXPECT_EQ(coach_over(base("localhost")).substr(0, 3), "503");
}

TEST_F(CoachOverTls, TalksToTheModelOverTheSystemsVerifiedTls) {
  test::TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  EXPECT_EQ(coach_over(base("localhost")), "200 Over TLS.");
  // Trusted, but asked under a name the certificate does not carry.
  EXPECT_EQ(coach_over(base("127.0.0.1")).substr(0, 3), "503");
}

}  // namespace
}  // namespace vocaro::services
