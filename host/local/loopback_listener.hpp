#pragma once
// A listening socket on 127.0.0.1 at a port the system picks, opened by the app once and handed to every
// start of a service: the service's address stays the same for the app's life (the page's security
// policy names it when the page loads, whether or not the service serves yet), and no other program can
// take the port between a service's end and its next start. The platform folder supplies it.

#include <chrono>
#include <memory>

#include "core/expected.hpp"
#include "local/stop_signal.hpp"

namespace vocaro::local {

class LoopbackListener {
 public:
  static Expected<std::unique_ptr<LoopbackListener>> open();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  unsigned short port() const { return port_; }
  // The socket, for a service to inherit. Any thread.
  int handle() const { return fd_; }

  // Waits until `deadline` or `stop`, closing every connection that arrives meanwhile: while no service
  // runs, a client learns at once that nothing answers rather than waiting in the queue for the next
  // start. Only while no service holds the socket. Any thread.
  void refuse_until(std::chrono::steady_clock::time_point deadline, const StopSignal& stop);

 private:
  LoopbackListener(int fd, unsigned short port) : fd_(fd), port_(port) {}
  int fd_;
  unsigned short port_;
};

}  // namespace vocaro::local
