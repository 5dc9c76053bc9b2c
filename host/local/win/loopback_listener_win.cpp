#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>

#include "local/loopback_listener.hpp"

namespace vocaro::local {
namespace {

std::string socket_error(const char* step) {
  return std::string("listen on 127.0.0.1: ") + step + ": error " + std::to_string(WSAGetLastError());
}

SOCKET socket_of(int handle) { return static_cast<SOCKET>(static_cast<unsigned>(handle)); }

}  // namespace

Expected<std::unique_ptr<LoopbackListener>> LoopbackListener::open() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return fail("listen on 127.0.0.1: Winsock did not start");
  // Not inheritable: only the service it is handed to gets it, when it starts (see child_process_win.cpp).
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return fail(socket_error("socket"));
  // No other program may bind this port over it, as SO_REUSEADDR would let one on Windows.
  BOOL exclusive = TRUE;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive) !=
          0 ||
      bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    auto reason = socket_error("bind");
    closesocket(s);
    return fail(reason);
  }
  // Socket handles are kernel handles, which Windows keeps within 32 bits for every process.
  return std::unique_ptr<LoopbackListener>(new LoopbackListener(static_cast<int>(s), ntohs(address.sin_port)));
}

LoopbackListener::~LoopbackListener() { closesocket(socket_of(fd_)); }

void LoopbackListener::refuse_until(std::chrono::steady_clock::time_point deadline, const StopSignal& stop) {
  const SOCKET s = socket_of(fd_);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (stop.raised() || left.count() <= 0) return;
    // select() cannot wait on the stop's event beside the socket: short waits see it soon enough.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    const long ms = static_cast<long>(std::min<long long>(left.count() + 1, 50));
    timeval wait{0, ms * 1000};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET client = accept(s, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    // A reset, as a port nobody listens on answers, rather than an orderly end of a reply never sent.
    const linger abort{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    closesocket(client);
  }
}

}  // namespace vocaro::local
