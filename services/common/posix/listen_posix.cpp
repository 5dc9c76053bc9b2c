/*
 * Supplies the Linux side of listening: the acceptor's address option, the reading of accept
 * errors and the taking over of a descriptor that already listens. adopt_listener checks the kind
 * of descriptor, then hands it with its address to adopt_loopback_listener.
 */
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/listen.hpp"

namespace vocaro::services {

void keep_address_exclusive(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  // Linux lets no other program bind a port in use unless both ask for SO_REUSEPORT.
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

Expected<int> open_handed_listener(std::string_view) {
  return fail("listener: a handed-over socket is for Windows; here the app passes a descriptor");
}

AcceptBackoff::Failure classify_accept_error(const boost::system::error_code& ec) {
  // Asio reports an accept's failure as the system's errno value.
  return ec.category() == boost::system::system_category() ? AcceptBackoff::classify(ec.value())
                                                           : AcceptBackoff::Failure::Other;
}

Expected<unsigned short> adopt_listener(boost::asio::ip::tcp::acceptor& acceptor, int fd) {
  const std::string step = "listen on descriptor " + std::to_string(fd);
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // Runs first because it fails for a descriptor that is no socket, and errno then tells a closed
  // descriptor from a plain file.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail(step + ": not a socket (" + std::string(std::strerror(errno)) + ")");
  }
  int type = 0, listening = 0;
  socklen_t int_size = sizeof(int);
  // SO_ACCEPTCONN is nonzero only after listen(), so a socket that is merely bound is refused.
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &int_size) != 0 || type != SOCK_STREAM ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &int_size) != 0 || listening == 0) {
    return fail(step + ": not a listening stream socket");
  }
  return adopt_loopback_listener(acceptor, fd, &address, static_cast<std::size_t>(size), step);
}

}  // namespace vocaro::services
