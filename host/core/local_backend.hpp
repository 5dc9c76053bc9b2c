#pragma once
// The app's own backend services as the command bridge sees them: a status for the page and an event on
// every change. Implemented where the services are started (host/local/); null for a hosted backend.

#include <chrono>
#include <string>

#include "core/event_emitter.hpp"

namespace vocaro {

class LocalBackend {
 public:
  virtual ~LocalBackend() = default;
  // The status as JSON text (see host/local/local_services.hpp). Any thread.
  virtual std::string status_json() = 0;
  // The coach's origin ("http://127.0.0.1:43817"), waiting at most `wait` for its first start to succeed
  // or fail; "" when it has none. Any thread.
  virtual std::string backend_origin(std::chrono::milliseconds wait) = 0;
  // Sends "vo:services" with the status on every change from now on; null stops it. Any thread.
  virtual void set_emitter(EventEmitter* emitter) = 0;
};

}  // namespace vocaro
