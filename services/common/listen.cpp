/*
 * Makes an acceptor listen, either on a socket opened here or on one handed over already
 * listening, and reports its port. Failures come back as text naming the step or address. It also
 * links accept errors to the backoff by classifying them first.
 */
#include "common/listen.hpp"

#include <boost/asio/detail/socket_types.hpp>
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
  // Each call overwrites `ec`, so every step runs only if the last succeeded and the first error
  // survives. The option has to be set before the bind to affect it.
  if (!ec) keep_address_exclusive(acceptor, ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  // Read back from the socket because a requested port of 0 is replaced by the one the system
  // picked.
  return acceptor.local_endpoint().port();
}

Expected<unsigned short> adopt_loopback_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                                 boost::asio::ip::tcp::acceptor::native_handle_type handle,
                                                 const void* address, std::size_t size, const std::string& step) {
  namespace net = boost::asio;
  net::ip::tcp::endpoint local;
  const auto family = static_cast<const net::detail::socket_addr_type*>(address)->sa_family;
  // The size check must come before the copy, which writes into the endpoint's fixed storage.
  if ((family != AF_INET && family != AF_INET6) || size > local.capacity()) {
    return fail(step + ": not an IP socket");
  }
  std::memcpy(local.data(), address, size);
  local.resize(size);
  // The app's services answer this machine only.
  if (!local.address().is_loopback()) return fail(step + ": " + local.address().to_string() + " is not loopback");
  boost::system::error_code ec;
  // The acceptor takes ownership of the handle here, so the failures above leave it with the
  // caller.
  acceptor.assign(local.protocol(), handle, ec);
  if (ec) return fail(step + ": " + ec.message());
  return local.port();
}

AcceptBackoff::Step after_failed_accept(AcceptBackoff& backoff, const boost::system::error_code& ec) {
  return backoff.failed(classify_accept_error(ec), ec.message());
}

}  // namespace vocaro::services
