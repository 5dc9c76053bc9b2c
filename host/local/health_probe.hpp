#pragma once
// Whether a local service answers: one GET /v1/health with the launch key over loopback. The platform
// folder supplies the implementation.

#include <chrono>
#include <string>

#include "local/stop_signal.hpp"

namespace vocaro::local {

// True when 127.0.0.1:`port` answers 200 within `timeout`. A stopped or stuck process accepts the
// connection (the kernel does) but never answers. Any thread; blocks up to `timeout`, or until `stop` is
// raised (then false).
bool answers_health_check(unsigned short port, const std::string& key, std::chrono::milliseconds timeout,
                          const StopSignal& stop);

}  // namespace vocaro::local
