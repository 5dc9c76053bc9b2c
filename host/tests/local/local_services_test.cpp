// The app's supervisor with the real vocaro-coach and vocaro-stt of this build: serving on sockets the app
// keeps, the launch key required, a killed or stopped service brought back on the same address, nothing
// left when it ends, also while a service is still starting.

#include "local/local_services.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <fstream>
#include <optional>
#include <thread>

#include "core/json.hpp"
#include "local/health_probe.hpp"
#include "temp_dir.hpp"

namespace vocaro::local {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

// This process's children running `name`.
std::vector<int> children_named(const std::string& name) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> ppid;
    if (ppid == ::getpid() && comm == name.substr(0, 15) && state != 'Z') found.push_back(std::stoi(pid));
  }
  return found;
}

Json status_of(LocalServices& services) { return Json::parse(services.status_json()); }

// Waits up to `within` for `check` on the status.
template <class Check>
Json wait_for(LocalServices& services, Check check, std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto status = status_of(services);
    if (check(status) || std::chrono::steady_clock::now() > deadline) return status;
    std::this_thread::sleep_for(50ms);
  }
}

bool both_ready(const Json& s) { return s["coach"]["state"] == "ready" && s["speech"]["state"] == "ready"; }

// POST /v1/coach to the coach with the given launch key header (none when empty): the status.
unsigned post_coach(unsigned short port, const std::string& key) {
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{http::verb::post, "/v1/coach", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  if (!key.empty()) req.set("x-vocaro-key", key);
  req.body() = R"({"profile":{},"transcript":[]})";
  req.prepare_payload();
  http::write(stream, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res.result_int();
}

// Whether another program could listen on 127.0.0.1:`port` now: the errno of its bind, 0 when it could.
int bind_error(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int error = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// What a client that connects to 127.0.0.1:`port` and sends a request gets back first: "an answer", or
// "cut off" (closed or reset before a byte). Waits at most 10 s for either, which only a fault reaches.
std::string first_reply(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval guard{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got = "cut off";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char byte = 0;
    const auto n = ::recv(fd, &byte, 1, 0);
    if (n > 0) got = "an answer";
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) got = "nothing in 10 s";
  }
  ::close(fd);
  return got;
}

unsigned short port_of(const Json& status) {
  const std::string url = status["backendUrl"];
  return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

class LocalServicesTest : public ::testing::Test {
 protected:
  LocalServicesOptions options() {
    LocalServicesOptions o;
    o.programs = {VOCARO_COACH_EXE, VOCARO_STT_EXE};
    o.log_file = dir.path() / "logs" / "services.log";
    return o;
  }
  test::TempDir dir;
};

TEST_F(LocalServicesTest, ServesOnPortsItPicksAndOnlyWithTheLaunchKey) {
  {
    LocalServices services(options());
    services.start();
    auto status = wait_for(services, both_ready, 30s);
    ASSERT_TRUE(both_ready(status)) << status.dump();
    const auto port = port_of(status);
    EXPECT_NE(port, 8080);
    EXPECT_EQ(services.backend_origin(0ms), "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(status["key"], services.key());
    EXPECT_EQ(status["logFile"], (dir.path() / "logs" / "services.log").string());

    EXPECT_EQ(post_coach(port, services.key()), 200u);
    EXPECT_EQ(post_coach(port, ""), 401u);
    EXPECT_EQ(post_coach(port, std::string(services.key().size(), '0')), 401u);
    StopSignal never;
    EXPECT_TRUE(answers_health_check(port, services.key(), 3s, never));
    EXPECT_FALSE(answers_health_check(port, "wrong", 3s, never));

    // The secrets never show on a command line; the log is the user's alone and names what started.
    for (const char* name : {"vocaro-coach", "vocaro-stt"}) {
      for (int pid : children_named(name)) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        EXPECT_EQ(args.find(services.key()), std::string::npos) << name;
      }
    }
    auto log = test::read_file(dir.path() / "logs" / "services.log");
    EXPECT_NE(log.find("[vocaro] vocaro-coach serving on 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
    EXPECT_EQ(log.find(services.key()), std::string::npos);
    EXPECT_EQ(std::filesystem::status(dir.path() / "logs" / "services.log").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_TRUE(children_named("vocaro-coach").empty());
  EXPECT_TRUE(children_named("vocaro-stt").empty());
}

TEST_F(LocalServicesTest, AKilledOrStoppedServiceComesBackOnItsPort) {
  LocalServices services(options());
  services.start();
  auto status = wait_for(services, both_ready, 30s);
  ASSERT_TRUE(both_ready(status)) << status.dump();
  const auto port = port_of(status);

  struct Fault {
    const char* program;
    const char* service;
    int signal;
  };
  // SIGSTOP: the kernel still accepts its connections, but nothing answers them.
  for (const Fault& fault : {Fault{"vocaro-coach", "coach", SIGKILL}, Fault{"vocaro-stt", "speech", SIGSTOP}}) {
    SCOPED_TRACE(fault.program);
    auto before = children_named(fault.program);
    ASSERT_EQ(before.size(), 1u);
    ::kill(before[0], fault.signal);
    auto gone = wait_for(
        services, [&](const Json& s) { return s[fault.service]["state"] != "ready"; }, 20s);
    EXPECT_EQ(gone[fault.service]["state"], "restarting") << gone.dump();
    // Between its end and its next start the port stays the app's: nobody else can listen there.
    if (fault.signal == SIGKILL) {
      EXPECT_EQ(bind_error(port), EADDRINUSE);
    }
    auto back = wait_for(
        services,
        [&](const Json& s) {
          auto now = children_named(fault.program);
          return both_ready(s) && now.size() == 1 && now[0] != before[0];
        },
        30s);
    EXPECT_TRUE(both_ready(back)) << back.dump();
    EXPECT_EQ(port_of(back), port);
    EXPECT_EQ(post_coach(port, services.key()), 200u);
  }
  auto log = test::read_file(dir.path() / "logs" / "services.log");
  EXPECT_NE(log.find("[vocaro] vocaro-coach ended (killed by signal 9); starting it again in 500 ms"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[vocaro] vocaro-stt ended (stopped answering)"), std::string::npos) << log;
}

TEST_F(LocalServicesTest, AMissingServiceIsAFailureThatNamesTheFileThenServesWhereThePageLooks) {
  auto o = options();
  const auto coach = dir.path() / "lib" / "vocaro-coach";
  o.programs.coach = coach;
  LocalServices services(std::move(o));
  services.start();
  auto status = wait_for(
      services, [](const Json& s) { return s["coach"]["state"] == "failed"; }, 30s);
  EXPECT_EQ(status["coach"]["state"], "failed");
  EXPECT_EQ(status["coach"]["detail"], "missing file " + coach.string());
  EXPECT_TRUE(status["backendUrl"].is_null());

  // The address a page loading now is allowed to reach, though nothing serves there yet.
  const std::string origin = services.backend_origin(0ms);
  ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
  const auto port = static_cast<unsigned short>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  EXPECT_NE(port, 8080);
  // Meanwhile a request there is cut off at once rather than left waiting, and the port is nobody else's.
  EXPECT_EQ(first_reply(port), "cut off");
  EXPECT_EQ(bind_error(port), EADDRINUSE);

  // The program arrives (a package finishing its install): the coach serves at that same address.
  std::filesystem::create_directories(coach.parent_path());
  std::filesystem::create_symlink(VOCARO_COACH_EXE, coach);
  status = wait_for(services, both_ready, 30s);
  ASSERT_TRUE(both_ready(status)) << status.dump();
  EXPECT_EQ(status["backendUrl"], origin);
  EXPECT_EQ(services.backend_origin(0ms), origin);
  EXPECT_EQ(post_coach(port, services.key()), 200u);
}

TEST_F(LocalServicesTest, EndsAtOnceWhileServicesAreStillStarting) {
  // Stand-ins that never say they are ready, each noting when it is asked to end (SIGTERM); the app's
  // ready wait running out would kill them instead, without asking.
  for (const char* name : {"slow-coach", "slow-speech"}) {
    const auto path = dir.path() / name;
    test::write_file(path, "#!/bin/sh\ntrap 'echo asked > \"$0.ended\"; exit 0' TERM\nwhile :; do sleep 0.1; done\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  auto o = options();
  o.programs = {dir.path() / "slow-coach", dir.path() / "slow-speech"};
  std::optional<LocalServices> services(std::in_place, std::move(o));
  services->start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((children_named("slow-coach").empty() || children_named("slow-speech").empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(children_named("slow-coach").size(), 1u);
  ASSERT_EQ(children_named("slow-speech").size(), 1u);
  EXPECT_EQ(status_of(*services)["coach"]["state"], "starting");

  services.reset();  // the app closing
  EXPECT_TRUE(children_named("slow-coach").empty());
  EXPECT_TRUE(children_named("slow-speech").empty());
  for (const char* name : {"slow-coach", "slow-speech"}) {
    EXPECT_EQ(test::read_file(dir.path() / (std::string(name) + ".ended")), "asked\n") << name;
  }
}

TEST(ServicePrograms, InstalledInLibBesideOrInTheBuildTree) {
  test::TempDir dir;
  const auto root = dir.path();
  auto touch = [](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    test::write_file(p, "");
  };
  // Nothing anywhere: the installed place, which the error then names.
  EXPECT_EQ(find_service_programs(root / "usr/bin/vocaro").coach, root / "usr/lib/vocaro/vocaro-coach");
  touch(root / "build/services/coach/vocaro-coach");
  touch(root / "build/services/stt/vocaro-stt");
  EXPECT_EQ(find_service_programs(root / "build/host/vocaro").speech, root / "build/services/stt/vocaro-stt");
  touch(root / "usr/lib/vocaro/vocaro-coach");
  touch(root / "usr/lib/vocaro/vocaro-stt");
  EXPECT_EQ(find_service_programs(root / "usr/bin/vocaro").coach, root / "usr/lib/vocaro/vocaro-coach");
}

}  // namespace
}  // namespace vocaro::local
