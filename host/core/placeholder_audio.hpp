#pragma once
// Stand-ins used until a real audio system is linked: every call and listing fails cleanly.

#include "core/bridge.hpp"
#include "core/capture_engine.hpp"

namespace vocaro {

class UnavailableCaptureEngine final : public CaptureEngine {
 public:
  Expected<std::unique_ptr<ActiveCall>> start(const CallRequest&) override {
    return fail("audio backend error: no audio system in this build");
  }
};

inline CommandResult unavailable_device_list() { return fail("audio backend error: no audio system in this build"); }

}  // namespace vocaro
