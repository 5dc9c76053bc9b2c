// The Beast driver's own cases: the runtime thread's name, the name lookup seam and the certificate checks
// of wss with OpenSSL.

#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/ssl/context.hpp>

#include "speech_stream_fixture.hpp"

namespace vocaro::speech_test {

// This sits outside the unnamed namespace and so has external linkage, which lets tests in another
// source file link to it. The text has the driver's usual form, the failed step followed by the
// system's message.
std::string refused_connection_error() { return "connect: Connection refused"; }

namespace {

TEST_F(SpeechStreamTest, RunsOnTheRuntimeThread) {
  // The posted function refers to locals of this test. Waiting on the future keeps them alive
  // until it has run. Linux thread names take at most 16 bytes including the NUL, which is the
  // size of the buffer.
  std::promise<std::string> name;
  boost::asio::post(runtime_.executor(), [&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  });
  EXPECT_EQ(name.get_future().get(), "vo-runtime");
}

// The name lookup through its seam, at the real connect limit.
TEST_F(SpeechStreamTest, NameLookupThatNeverAnswersFailsAtTheConnectLimitAndALateAnswerIsIgnored) {
  FakeSpeechService service;
  // The resolve hook runs outside the test's thread, so the list it fills needs a lock. Storing
  // `done` without calling it is what makes the lookup hang.
  std::mutex lookups_mutex;
  std::vector<std::pair<std::string, std::function<void(ResolveResult)>>> lookups;
  auto opts = options();
  opts.resolve = [&](boost::asio::any_io_executor, const std::string& host, const std::string&,
                     std::function<void(ResolveResult)> done) {
    std::lock_guard lock(lookups_mutex);
    lookups.emplace_back(host, std::move(done));
  };
  start("ws://speech.test:" + std::to_string(service.port()) + "/v1/listen", std::move(opts));
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_lines("[vocaro] stt stream (user) error: resolve: timed out after 10s", 1, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(wait_for_lines("[vo-diag] user reconnecting in 250ms (attempt 1)"));
  const ResolveResult found{{}, {{boost::asio::ip::make_address("127.0.0.1"), service.port()}}};
  // Waits until the attempt with this index has asked for a lookup, then returns a copy taken
  // under the lock. Index 1 exists once the stream has retried, so asking for it first ensures
  // that attempt 0 has been given up.
  auto lookup = [&](std::size_t index) {
    for (;;) {
      {
        std::lock_guard lock(lookups_mutex);
        if (lookups.size() > index) return lookups[index];
      }
      std::this_thread::sleep_for(5ms);
    }
  };
  EXPECT_EQ(lookup(1).first, "speech.test");
  // The first attempt's answer comes after its limit, from another thread: nobody listens to it any more.
  std::thread([done = lookup(0).second, found] { done(found); }).join();
  sync_runtime();
  // The late answer held the address of a service that is listening, so using it would have led to
  // a connection here.
  EXPECT_TRUE(service.connections().empty());
  // The second attempt's answer opens the connection.
  std::thread([done = lookup(1).second, found] { done(found); }).join();
  wait_connected();
  // A connection is listed before its request has been read, so the condition also waits for the
  // target to be filled in.
  ASSERT_TRUE(service.wait_until([](const Connections& all) { return all.size() == 1 && !all[0].target.empty(); }));
  EXPECT_EQ(service.connections()[0].target, "/v1/listen");
}

TEST_F(SpeechStreamTest, NameLookupFailureNamesItsStep) {
  auto opts = options();
  // Here `done` is called from inside the hook itself, so the driver also has to cope with an
  // answer that arrives before the lookup call returns.
  opts.resolve = [](boost::asio::any_io_executor, const std::string&, const std::string&,
                    std::function<void(ResolveResult)> done) {
    done(ResolveResult{boost::asio::error::host_not_found, {}});
  };
  start("wss://nowhere.test/v1/listen", std::move(opts));
  EXPECT_TRUE(wait_for_lines("[vocaro] stt stream (user) error: resolve: Host not found (authoritative)"));
}

TEST_F(SpeechStreamTest, SecureStreamChecksTheServiceCertificate) {
  const auto trusted = testing::make_self_signed_certificate();
  // The subject's common name is still "localhost" in this certificate; just the list of
  // alternative names differs. Its refusal for localhost shows that the list decides and the
  // common name does not.
  const auto other_name = testing::make_self_signed_certificate("DNS:speech.invalid");
  struct Case {
    const char* name;
    FakeSpeechService::Tls served;
    bool trust_it;
    std::string host;
    std::string expected_line;
  };
  const Case cases[] = {
      {"trusted, by name", trusted, true, "localhost", "[vo-diag] user deepgram socket connected"},
      {"trusted, by address", trusted, true, "127.0.0.1", "[vo-diag] user deepgram socket connected"},
      {"unknown issuer", trusted, false, "localhost",
       "[vocaro] stt stream (user) error: tls handshake: certificate verify failed (SSL routines)"},
      {"issued for another host", other_name, true, "localhost",
       "[vocaro] stt stream (user) error: tls handshake: certificate verify failed (SSL routines)"},
  };
  for (const auto& c : cases) {
    FakeSpeechService service({}, {}, true, c.served);
    auto opts = options();
    if (c.trust_it) {
      // The new context starts without any authorities, so the served certificate is the single
      // one it accepts. Being self-signed, it serves as its own issuer. Rows that don't trust it
      // keep the TLS setting from options().
      opts.tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
      opts.tls->add_certificate_authority(boost::asio::buffer(c.served.certificate_pem));
    }
    start(service.url(c.host) + "/v1/listen?model=x", std::move(opts));
    ASSERT_TRUE(wait_for_lines(c.expected_line)) << c.name << ": " << (lines().empty() ? "" : lines()[0]);
    // A log line alone doesn't prove a usable stream, so the successful rows also send one chunk
    // and check the target and the authorization header that arrived.
    if (c.trust_it && c.expected_line.find("connected") != std::string::npos) {
      sync_runtime();
      ASSERT_TRUE(sender_->send({5, 6}));
      ASSERT_TRUE(service.wait_until([](const Connections& all) { return binaries(all[0]) == 1; })) << c.name;
      EXPECT_EQ(service.connections()[0].target, "/v1/listen?model=x");
      EXPECT_EQ(service.connections()[0].authorization, "Bearer " + token_);
    }
    // The stream must have ended before the next round: the service is destroyed at the end of
    // this one, and a late line would otherwise land in the cleared list and be taken for the next
    // row's.
    task_.abort();
    ASSERT_TRUE(task_.wait_for(30s));
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
}

}  // namespace
}  // namespace vocaro::speech_test
