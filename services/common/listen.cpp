#include "common/listen.hpp"

namespace vocaro::services {

Expected<unsigned short> open_listener(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                                       unsigned short port) {
  namespace net = boost::asio;
  boost::system::error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (ec) return fail("listen: bad address " + host);
  net::ip::tcp::endpoint ep(address, port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) keep_address_exclusive(acceptor, ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  return acceptor.local_endpoint().port();
}

AcceptBackoff::Step after_failed_accept(AcceptBackoff& backoff, const boost::system::error_code& ec) {
  return backoff.failed(classify_accept_error(ec), ec.message());
}

}  // namespace vocaro::services
