#pragma once
// Host → page events. The page parses the payload text itself, so member order survives the trip.

#include <string>
#include <string_view>

namespace vocaro {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Any thread. Never waits for listeners; delivery failures are swallowed by the transport.
  virtual void emit(std::string_view event, std::string payload_json) noexcept = 0;
};

}  // namespace vocaro
