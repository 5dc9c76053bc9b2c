/*
 * Tests adopt_listener with real descriptors: a listening loopback socket that must serve a
 * connection, and a table of others that must be refused with an exact message. tcp_socket makes
 * the TCP sockets and port_of reads back the port the kernel chose.
 */
#include "common/listen.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace vocaro::services {
namespace {

namespace net = boost::asio;

// A TCP socket bound to `address`:0, listening when asked; its descriptor.
int tcp_socket(const char* address, bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  // sin_port stays 0 from the initialiser, so the kernel picks a free port and runs do not
  // collide.
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &at.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 8), 0);
  }
  return fd;
}

unsigned short port_of(int fd) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  return ntohs(at.sin_port);
}

TEST(AdoptListener, ServesOnTheAppsSocket) {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io);
  const int fd = tcp_socket("127.0.0.1", true);
  auto port = adopt_listener(acceptor, fd);
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, port_of(fd));
  net::ip::tcp::socket client(io);
  // The kernel completes the connection into the listen queue, so connect returns before accept is
  // called and one thread is enough.
  client.connect({net::ip::make_address("127.0.0.1"), *port});
  net::ip::tcp::socket accepted(io);
  acceptor.accept(accepted);
  // Matching ports show that the accepted connection is this client's.
  EXPECT_EQ(accepted.remote_endpoint().port(), client.local_endpoint().port());
}

TEST(AdoptListener, TakesOnlyAListeningLoopbackStreamSocket) {
  struct Case {
    const char* name;
    int fd;
    std::string refusal;
  };
  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int bound = tcp_socket("127.0.0.1", false);
  const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int everywhere = tcp_socket("0.0.0.0", true);
  // The rows reach different checks: the first two fail getsockname with different errno texts,
  // the bound socket fails SO_ACCEPTCONN, the datagram socket fails SO_TYPE, and the last passes
  // all of these and is refused for its address.
  const Case cases[] = {
      {"no such descriptor", 999, "listen on descriptor 999: not a socket (Bad file descriptor)"},
      {"a file", file,
       "listen on descriptor " + std::to_string(file) + ": not a socket (Socket operation on non-socket)"},
      {"bound, not listening", bound,
       "listen on descriptor " + std::to_string(bound) + ": not a listening stream socket"},
      {"a datagram socket", datagram,
       "listen on descriptor " + std::to_string(datagram) + ": not a listening stream socket"},
      {"listening on every address", everywhere,
       "listen on descriptor " + std::to_string(everywhere) + ": 0.0.0.0 is not loopback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context io;
    net::ip::tcp::acceptor acceptor(io);
    auto port = adopt_listener(acceptor, c.fd);
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), c.refusal);
    // A refusal must leave the acceptor untouched, not holding the rejected descriptor.
    EXPECT_FALSE(acceptor.is_open());
  }
  // Refused descriptors still belong to the test; 999 is left out because the test never opened
  // it.
  for (int fd : {file, bound, datagram, everywhere}) ::close(fd);
}

}  // namespace
}  // namespace vocaro::services
