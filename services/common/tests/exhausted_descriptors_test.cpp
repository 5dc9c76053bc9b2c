// Both services as built, started with a descriptor limit of 64 and then held 90 connections: the accept
// loop meets EMFILE with connections still queued. It used to retry at once, spinning a core (26,000–
// 32,000 failing accepts in 3 s) and serving nobody.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vocaro::services {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

// A service started under `prlimit --nofile=64:64`, its standard output and error read into `log`.
class LimitedService {
 public:
  explicit LimitedService(const std::string& exe) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<std::string> args{"prlimit", "--nofile=64:64", exe, "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string secret = "VOCARO_STT_SECRET=" + std::string(64, 'a');
    std::vector<char*> env{secret.data()};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("VOCARO_")) env.push_back(*e);
    }
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, "prlimit", &actions, nullptr, argv.data(), env.data()) != 0)
      throw std::runtime_error("spawn " + exe);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fd_ = out[0];
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~LimitedService() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(fd_);
  }

  // The port from the service's start-up lines; 0 when none came within 20 s.
  unsigned short port() {
    for (int i = 0; i < 200; ++i) {
      drain();
      for (auto at = log_.find("127.0.0.1:"); at != std::string::npos; at = log_.find("127.0.0.1:", at + 1)) {
        const int port = std::atoi(log_.c_str() + at + 10);
        if (port > 0) return static_cast<unsigned short>(port);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  // CPU seconds (user and system) the process has used, from /proc/PID/stat. prlimit execs the service,
  // so the pid is the service's own.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto fields = text.substr(text.rfind(')') + 2);
    std::istringstream in(fields);
    std::string skip;
    for (int i = 3; i < 14; ++i) in >> skip;  // state … cmajflt
    unsigned long long utime = 0, stime = 0;
    in >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  const std::string& log() {
    drain();
    return log_;
  }

 private:
  void drain() {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) log_.append(buf, static_cast<std::size_t>(n));
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string log_;
};

// Whether a plain request on a new connection gets an HTTP answer (any status) within `budget`.
bool answers(unsigned short port, std::chrono::seconds budget) {
  const auto give_up = std::chrono::steady_clock::now() + budget;
  while (std::chrono::steady_clock::now() < give_up) {
    net::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) {
      timeval wait{2, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      const std::string probe = "GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      net::write(socket, net::buffer(probe), ec);
      char head[9] = {};
      if (!ec) net::read(socket, net::buffer(head, 8), ec);
      if (!ec && std::string_view(head) == "HTTP/1.1") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

TEST(ExhaustedDescriptors, NinetyClientsAgainstALimitOf64LeaveTheServiceIdleAndItServesOnceTheyGo) {
  struct Service {
    const char* name;
    const char* exe;
  };
  for (const Service& s : {Service{"vocaro-coach", VOCARO_COACH_EXE}, Service{"vocaro-stt", VOCARO_STT_EXE}}) {
    LimitedService service(s.exe);
    const unsigned short port = service.port();
    ASSERT_NE(port, 0) << s.name << ": " << service.log();
    ASSERT_TRUE(answers(port, std::chrono::seconds(5))) << s.name;

    net::io_context io;
    std::vector<tcp::socket> clients;
    for (int i = 0; i < 90; ++i) {
      clients.emplace_back(io);
      clients.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the service has met the limit
    const double cpu_before = service.cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = service.cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    std::printf("%s with 90 clients against 64 descriptors: %.1f %% of a core over %.1f s\n", s.name, 100 * cpu / wall,
                wall);
    EXPECT_LT(cpu / wall, 0.10) << s.name;

    clients.clear();  // descriptors free as the service sees these close
    EXPECT_TRUE(answers(port, std::chrono::seconds(10))) << s.name << " served nobody after the clients left";
    const std::string& log = service.log();
    std::size_t episodes = 0;
    for (auto at = log.find("accept failed"); at != std::string::npos; at = log.find("accept failed", at + 1))
      ++episodes;
    EXPECT_GE(episodes, 1u) << s.name << ": " << log;
    EXPECT_LE(episodes, 3u) << s.name << " logged every failed accept: " << log.substr(0, 2000);
  }
}

}  // namespace
}  // namespace vocaro::services
