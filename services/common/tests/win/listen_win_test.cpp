/*
 * Checks on Windows how a service takes over a listening socket it is handed and how it opens one
 * of its own. Sockets are made directly with Winsock, passed to adopt_listener as descriptors, and
 * the resulting acceptor is tried with a real connection. For open_listener the test plays a
 * second program that tries to bind the same port.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "common/listen.hpp"

namespace vocaro::services {
namespace {

namespace net = boost::asio;

// A TCP socket bound to `address`:`port`, listening when asked; its handle.
SOCKET tcp_socket(const char* address, bool listening, unsigned short port = 0) {
  // With port 0 the system picks a free port, so a caller that needs the number has to ask the
  // socket for it.
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &at.sin_addr);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  if (listening) {
    EXPECT_EQ(::listen(s, 8), 0);
  }
  return s;
}

// A SOCKET is as wide as a pointer, while adopt_listener takes an int, so this relies on the
// handle's value fitting in one.
int as_descriptor(SOCKET s) { return static_cast<int>(s); }

TEST(AdoptListenerWin, ServesOnTheAppsSocket) {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io);
  const SOCKET s = tcp_socket("127.0.0.1", true);
  // The socket was bound to port 0; its real port is read back to compare with the one
  // adopt_listener returns. sin_port is in network byte order, hence ntohs.
  sockaddr_in at{};
  int size = sizeof at;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
  auto port = adopt_listener(acceptor, as_descriptor(s));
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, ntohs(at.sin_port));
  net::ip::tcp::socket client(io);
  // Connecting before accepting works on one thread, because the system completes the connection
  // and keeps it in the listen queue.
  client.connect({net::ip::make_address("127.0.0.1"), *port});
  net::ip::tcp::socket accepted(io);
  acceptor.accept(accepted);
  // The two ports agree only if the accepted connection is the one this client made.
  EXPECT_EQ(accepted.remote_endpoint().port(), client.local_endpoint().port());
}

TEST(AdoptListenerWin, TakesOnlyAListeningLoopbackStreamSocket) {
  struct Case {
    const char* name;
    int fd;
    std::string refusal;
  };
  // Each socket misses one condition: this one does not listen, the next is not a stream, and the
  // last listens beyond loopback.
  const int bound = as_descriptor(tcp_socket("127.0.0.1", false));
  const int datagram = as_descriptor(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  const int everywhere = as_descriptor(tcp_socket("0.0.0.0", true));
  const Case cases[] = {
      {"no such socket", 999, "listen on descriptor 999: not a socket ("},
      {"bound, not listening", bound,
       "listen on descriptor " + std::to_string(bound) + ": not a listening stream socket"},
      {"a datagram socket", datagram,
       "listen on descriptor " + std::to_string(datagram) + ": not a listening stream socket"},
      {"listening on every address", everywhere,
       "listen on descriptor " + std::to_string(everywhere) + ": 0.0.0.0 is not loopback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new acceptor for each case, so none starts out holding a socket from another.
    net::io_context io;
    net::ip::tcp::acceptor acceptor(io);
    auto port = adopt_listener(acceptor, c.fd);
    ASSERT_FALSE(port);
    // The system's own words for a handle that is no socket vary by version: the step is what is fixed.
    EXPECT_EQ(port.error().substr(0, c.refusal.size()), c.refusal);
  }
}

TEST(OpenListenerWin, NoOtherProgramBindsItsPort) {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io);
  // Port 0 again lets the system choose, and the result is the port really bound, which the rest
  // of the test aims at.
  auto port = open_listener(acceptor, "127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error();
  BOOL exclusive = FALSE;
  int size = sizeof exclusive;
  ASSERT_EQ(::getsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive),
                         &size),
            0);
  EXPECT_TRUE(exclusive);
  // Another program's socket asking to share the address, on loopback and on every address.
  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // On Windows SO_REUSEADDR can let a second socket bind an address already in use, unless the
    // first one holds it with SO_EXCLUSIVEADDRUSE. Without this option the bind below would fail
    // anyway and show nothing.
    BOOL reuse = TRUE;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(*port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::closesocket(other);
  }
  // The service itself still serves there.
  net::ip::tcp::socket client(io);
  boost::system::error_code ec;
  // Nothing calls accept here: a place in the listen queue is enough for the connection to
  // succeed.
  client.connect({net::ip::make_address("127.0.0.1"), *port}, ec);
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
}  // namespace vocaro::services
