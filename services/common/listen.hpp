#pragma once
// Opening a service's listening socket, shared by both services.

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <string>

#include "core/accept_backoff.hpp"
#include "core/expected.hpp"

namespace vocaro::services {

// Opens, binds and listens on host:port (port 0 picks a free one); answers the bound port.
Expected<unsigned short> open_listener(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                                       unsigned short port);

// Takes over the listening socket `fd` (on Windows the one open_handed_listener opened) that the app opened and hands
// to every start of the service, so its address stays the app's between starts; answers its port. Only a listening TCP
// socket on a loopback address is taken.
Expected<unsigned short> adopt_listener(boost::asio::ip::tcp::acceptor& acceptor, int fd);

// The shared end of adopt_listener, once the platform's part has found `handle` a listening stream socket
// bound to `address` (the system's socket address, `size` bytes): takes it when it is a loopback IP address.
Expected<unsigned short> adopt_loopback_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                                 boost::asio::ip::tcp::acceptor::native_handle_type handle,
                                                 const void* address, std::size_t size, const std::string& step);

// Sets the options that keep a listening socket's port its own before it is bound: on Windows
// SO_EXCLUSIVEADDRUSE, so no other program binds the same port over it (which SO_REUSEADDR would allow
// there); elsewhere SO_REUSEADDR, so a restart binds while the last run's connections linger. The platform
// folder supplies it.
void keep_address_exclusive(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// The listening socket the app handed over on Windows (the `listener` launch secret: WSADuplicateSocketW's
// description of it, hex encoded), opened in this process; answers the number adopt_listener takes. The
// platform folder supplies it (posix/: refuses, the socket comes as a descriptor there).
Expected<int> open_handed_listener(std::string_view description);

// The kind of failure an accept's error is. The platform folder supplies it.
AcceptBackoff::Failure classify_accept_error(const boost::system::error_code& ec);

// The accept loop's next step after `ec` from an accept.
AcceptBackoff::Step after_failed_accept(AcceptBackoff& backoff, const boost::system::error_code& ec);

}  // namespace vocaro::services
