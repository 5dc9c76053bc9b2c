#include "common/listen.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vocaro::services {

Expected<unsigned short> open_listener(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                                       unsigned short port) {
  namespace net = boost::asio;
  boost::system::error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (ec) return fail("listen: bad address " + host);
  net::ip::tcp::endpoint ep(address, port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  return acceptor.local_endpoint().port();
}

Expected<unsigned short> adopt_listener(boost::asio::ip::tcp::acceptor& acceptor, int fd) {
  namespace net = boost::asio;
  const std::string step = "listen on descriptor " + std::to_string(fd);
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail(step + ": not a socket (" + std::string(std::strerror(errno)) + ")");
  }
  int type = 0, listening = 0;
  socklen_t int_size = sizeof(int);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &int_size) != 0 || type != SOCK_STREAM ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &int_size) != 0 || listening == 0) {
    return fail(step + ": not a listening stream socket");
  }
  net::ip::tcp::endpoint local;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    local = {net::ip::address_v4(ntohl(in.sin_addr.s_addr)), ntohs(in.sin_port)};
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    net::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    local = {net::ip::address_v6(bytes), ntohs(in6.sin6_port)};
  } else {
    return fail(step + ": not an IP socket");
  }
  // The app's services answer this machine only.
  if (!local.address().is_loopback()) return fail(step + ": " + local.address().to_string() + " is not loopback");
  boost::system::error_code ec;
  acceptor.assign(local.protocol(), fd, ec);
  if (ec) return fail(step + ": " + ec.message());
  return local.port();
}

AcceptBackoff::Step after_failed_accept(AcceptBackoff& backoff, const boost::system::error_code& ec) {
  // Asio reports an accept's failure as the system's errno value.
  const auto failure = ec.category() == boost::system::system_category() ? AcceptBackoff::classify(ec.value())
                                                                         : AcceptBackoff::Failure::Other;
  return backoff.failed(failure, ec.message());
}

}  // namespace vocaro::services
