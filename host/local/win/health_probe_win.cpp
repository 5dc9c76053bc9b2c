#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string_view>

#include "local/health_probe.hpp"

namespace vocaro::local {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `s` can be written (`write`) or read, until `deadline`; false on timeout, error or `stop`.
// select() cannot wait on the stop's event beside the socket: short waits see it soon enough.
bool wait_for(SOCKET s, bool write, Clock::time_point deadline, const StopSignal& stop) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || stop.raised()) return false;
    // select overwrites its sets, so they are filled anew each round.
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // With 120 ms left the waits are about 50, 50 and 20 ms, and the stop is checked before each.
    const long ms = static_cast<long>(std::min<long long>(left, 50));
    timeval wait{0, ms * 1000};
    int r = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
    // Winsock reports a failed non-blocking connect in the exception set, so a refused port ends
    // here.
    if (r < 0 || FD_ISSET(s, &failed)) return false;
    if (r > 0) return true;
  }
}

}  // namespace

bool answers_health_check(unsigned short port, const std::string& key, std::chrono::milliseconds timeout,
                          const StopSignal& stop) {
  const auto deadline = Clock::now() + timeout;
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  struct Closer {
    SOCKET s;
    ~Closer() { closesocket(s); }
  } closer{s};
  u_long nonblocking = 1;
  // Set before connect, which would otherwise block regardless of the deadline and the stop.
  ioctlsocket(s, FIONBIO, &nonblocking);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_for(s, true, deadline, stop)) return false;
  }
  const std::string request =
      "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nx-vocaro-key: " + key + "\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!wait_for(s, true, deadline, stop)) return false;
    int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  // Only the status line matters: "HTTP/1.1 200".
  std::string head;
  // A reply may come in pieces, so reading goes on until the three status digits are in.
  while (head.size() < 12) {
    if (!wait_for(s, false, deadline, stop)) return false;
    char buf[64];
    int n = recv(s, buf, sizeof buf, 0);
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return std::string_view(head).substr(0, 12) == "HTTP/1.1 200";
}

}  // namespace vocaro::local
