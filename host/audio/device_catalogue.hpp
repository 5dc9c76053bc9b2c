#pragma once
// The machine's active audio endpoints for list_audio_devices, and turning a stored device name back
// into an endpoint for a capture worker.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_system.hpp"
#include "core/bridge.hpp"

namespace vocaro {

struct AudioDeviceInfo {
  std::string name;
  bool is_default = false;
};

struct AudioDeviceList {
  std::vector<AudioDeviceInfo> inputs;
  std::vector<AudioDeviceInfo> outputs;
};

// {"inputs":[{"name":…,"is_default":…}],"outputs":[…]}, members in that order.
RawJson to_json(const AudioDeviceList& list);

// Any thread. Enumerates on a short-lived thread of its own and waits for it. Errors are the
// catalogue's messages ("enumerator: …", "device collection: …", "device count: …",
// "device enumeration thread panicked"), without the command's prefix.
Expected<AudioDeviceList> list_audio_devices(AudioSystem& audio);

// The list_audio_devices command: the listing or "audio backend error: {message}".
CommandResult list_audio_devices_command(AudioSystem& audio);

// What a name that no endpoint has leads to: the default (a call's start), or a failure (reopening
// the device a call was capturing, which may come back).
enum class MissingDevice { UseDefault, Fail };

// On the capture worker's thread. A non-empty name that no active endpoint of the direction has may
// be an endpoint's id (of either direction); otherwise it writes the not-found line through `log` and
// falls back to the default endpoint, or fails with "device not found: {name}".
Expected<std::unique_ptr<AudioEndpoint>> resolve_endpoint(DeviceEnumerator& devices, Direction direction,
                                                          const std::optional<std::string>& name,
                                                          const std::function<void(std::string_view)>& log,
                                                          MissingDevice missing = MissingDevice::UseDefault);

}  // namespace vocaro
