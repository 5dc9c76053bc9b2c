#pragma once
// Opening a service's listening socket, shared by both services.

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "core/accept_backoff.hpp"
#include "core/expected.hpp"

namespace vocaro::services {

// Opens, binds and listens on host:port (port 0 picks a free one); answers the bound port.
Expected<unsigned short> open_listener(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                                       unsigned short port);

// Takes over the listening socket `fd` that the app opened and hands to every start of the service, so its
// address stays the app's between starts; answers its port. Only a listening TCP socket on a loopback
// address is taken.
Expected<unsigned short> adopt_listener(boost::asio::ip::tcp::acceptor& acceptor, int fd);

// The accept loop's next step after `ec` from an accept.
AcceptBackoff::Step after_failed_accept(AcceptBackoff& backoff, const boost::system::error_code& ec);

}  // namespace vocaro::services
