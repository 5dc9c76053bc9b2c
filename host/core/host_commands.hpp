#pragma once
// The host commands the page may invoke: the nine of the call and its history, restart_side, the
// audio check and the call journal.

#include <functional>

#include "core/bridge.hpp"

namespace vocaro {

class CallJournal;
class CallState;
class HistoryStore;

struct HostServices {
  CallState& calls;
  HistoryStore& history;
  CallJournal& journal;
  // Answers the AudioDeviceList or "audio backend error: {message}".
  std::function<CommandResult()> list_audio_devices;
};

// The answer of app_info: {"name":"Vocaro","version":"0.1.0"}, members in that order.
RawJson app_info();

// Main thread only, once at start. `services` must outlive the bridge.
void register_host_commands(Bridge& bridge, HostServices services);

}  // namespace vocaro
