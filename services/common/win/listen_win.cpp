#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "common/listen.hpp"

namespace vocaro::services {
namespace {

std::string socket_error_text() {
  return boost::system::error_code(WSAGetLastError(), boost::system::system_category()).message();
}

}  // namespace

void keep_address_exclusive(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  // Windows lets any program bind over a port bound with SO_REUSEADDR, or one bound with no option at
  // all by a program that asks for SO_REUSEADDR itself; an exclusive port admits nobody else.
  using exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive(true), ec);
}

Expected<int> open_handed_listener(std::string_view description) {
  WSAPROTOCOL_INFOW info{};
  if (description.size() != 2 * sizeof info) return fail("listener: not a socket's description");
  auto nibble = [](char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= '0' && c <= '9' ? c - '0' : -1; };
  auto* bytes = reinterpret_cast<unsigned char*>(&info);
  for (std::size_t i = 0; i < sizeof info; ++i) {
    const int high = nibble(description[2 * i]), low = nibble(description[2 * i + 1]);
    if (high < 0 || low < 0) return fail("listener: not a socket's description");
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return fail("listener: Winsock did not start");
  SOCKET s = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail("listener: " + socket_error_text());
  // Socket handles are kernel handles, which Windows keeps within 32 bits for every process.
  return static_cast<int>(s);
}

AcceptBackoff::Failure classify_accept_error(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return AcceptBackoff::Failure::Other;
  switch (ec.value()) {
    case WSAECONNABORTED:
    case WSAECONNRESET: return AcceptBackoff::Failure::PeerGone;
    case WSAEMFILE:
    case WSAENOBUFS: return AcceptBackoff::Failure::OutOfResources;
    default: return AcceptBackoff::Failure::Other;
  }
}

Expected<unsigned short> adopt_listener(boost::asio::ip::tcp::acceptor& acceptor, int fd) {
  const std::string step = "listen on descriptor " + std::to_string(fd);
  const auto handle = static_cast<SOCKET>(static_cast<unsigned>(fd));
  int type = 0;
  BOOL listening = FALSE;
  int type_size = sizeof type, listening_size = sizeof listening;
  if (::getsockopt(handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &type_size) != 0) {
    return fail(step + ": not a socket (" + socket_error_text() + ")");
  }
  if (type != SOCK_STREAM ||
      ::getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &listening_size) != 0 ||
      !listening) {
    return fail(step + ": not a listening stream socket");
  }
  // Windows has no address for a socket never bound; a listening one always has.
  sockaddr_storage address{};
  int size = sizeof address;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail(step + ": not a listening stream socket");
  }
  return adopt_loopback_listener(acceptor, handle, &address, static_cast<std::size_t>(size), step);
}

}  // namespace vocaro::services
