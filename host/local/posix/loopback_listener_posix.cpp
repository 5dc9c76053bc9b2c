#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "local/loopback_listener.hpp"

namespace vocaro::local {

Expected<std::unique_ptr<LoopbackListener>> LoopbackListener::open() {
  // Close-on-exec: only the service it is handed to gets it, not WebKit's helpers or other children.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("listen on 127.0.0.1: socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return fail("listen on 127.0.0.1: " + reason);
  }
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(fd, ntohs(address.sin_port)));
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

void LoopbackListener::refuse_until(std::chrono::steady_clock::time_point deadline, const StopSignal& stop) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (stop.raised() || left.count() <= 0) return;
    pollfd waits[2] = {{fd_, POLLIN, 0}, {static_cast<int>(stop.handle()), POLLIN, 0}};
    if (::poll(waits, 2, static_cast<int>(left.count() + 1)) <= 0 || !(waits[0].revents & POLLIN)) continue;
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      // A reset, as a port nobody listens on answers, rather than an orderly end of a reply never sent.
      const linger abort{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(client);
    }
  }
}

}  // namespace vocaro::local
