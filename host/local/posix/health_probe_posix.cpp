#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "local/health_probe.hpp"

namespace vocaro::local {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false on timeout, error or `stop`.
bool wait_for(int fd, short events, Clock::time_point deadline, const StopSignal& stop) {
  // Each round recomputes the time left, so an interrupted poll does not extend the deadline. poll
  // ignores a stop handle of -1, and the stop is then noticed only at the next check of the flag.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || stop.raised()) return false;
    pollfd waits[2] = {{fd, events, 0}, {static_cast<int>(stop.handle()), POLLIN, 0}};
    int r = ::poll(waits, 2, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && waits[0].revents == 0) continue;  // the stop, seen above
    return r > 0 && (waits[0].revents & events) != 0;
  }
}

}  // namespace

bool answers_health_check(unsigned short port, const std::string& key, std::chrono::milliseconds timeout,
                          const StopSignal& stop) {
  const auto deadline = Clock::now() + timeout;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS || !wait_for(fd, POLLOUT, deadline, stop)) return false;
    int error = 0;
    socklen_t len = sizeof error;
    // Writable only means the connect has finished; SO_ERROR tells a refused connection from an
    // established one.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
  }
  const std::string request =
      "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nx-vocaro-key: " + key + "\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!wait_for(fd, POLLOUT, deadline, stop)) return false;
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  // Only the status line matters: "HTTP/1.1 200".
  std::string head;
  // The status may arrive in pieces: after 7 bytes, "HTTP/1.", the loop reads on; 12 bytes reach
  // the end of the code.
  while (head.size() < 12) {
    if (!wait_for(fd, POLLIN, deadline, stop)) return false;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return std::string_view(head).substr(0, 12) == "HTTP/1.1 200";
}

}  // namespace vocaro::local
