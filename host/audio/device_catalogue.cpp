/*
 * Lists the active endpoints of both directions and turns a stored device name back into an
 * endpoint. A listing runs on a thread made for it: it gets an enumerator, walks inputs and then
 * outputs, and leaves one result or the first error for the caller to read after the join.
 * Resolving a name instead uses the enumerator its caller passes in, trying friendly name, then
 * id, then the default.
 */
#include "audio/device_catalogue.hpp"

#include <exception>
#include <thread>

namespace vocaro {
namespace {

Expected<std::vector<AudioDeviceInfo>> list_direction(DeviceEnumerator& devices, Direction direction) {
  // No known default is not an error; an unreadable id counts as absent, and absent equals absent.
  std::optional<std::string> default_id;
  if (auto def = devices.default_endpoint(direction)) {
    if (auto id = (*def)->id()) default_id = *id;
  }

  auto collection = devices.active_endpoints(direction);
  if (!collection) return fail("device collection: " + collection.error());
  auto count = (*collection)->count();
  if (!count) return fail("device count: " + count.error());

  std::vector<AudioDeviceInfo> out;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto endpoint = (*collection)->item(i);
    // An endpoint that cannot be fetched or named is left out, so the list may be shorter than the
    // count.
    if (!endpoint) continue;
    auto name = (*endpoint)->friendly_name();
    if (!name) continue;
    std::optional<std::string> id;
    if (auto read = (*endpoint)->id()) id = *read;
    // Compared by id, since two devices may share a friendly name.
    out.push_back({std::move(*name), id == default_id});
  }
  return out;
}

}  // namespace

RawJson to_json(const AudioDeviceList& list) {
  auto entries = [](const std::vector<AudioDeviceInfo>& devices) {
    OrderedJson arr = OrderedJson::array();
    for (const auto& d : devices) arr.push_back(OrderedJson{{"name", d.name}, {"is_default", d.is_default}});
    return arr;
  };
  return to_raw(OrderedJson{{"inputs", entries(list.inputs)}, {"outputs", entries(list.outputs)}});
}

Expected<AudioDeviceList> list_audio_devices(AudioSystem& audio) {
  // Empty means the worker threw; otherwise it holds the listing or its error. The join orders the
  // worker's write before the read below, so no lock is needed.
  std::optional<Expected<AudioDeviceList>> result;
  // Each listing owns its thread, so it works whatever the calling thread's audio state is.
  std::thread worker([&] {
    try {
      (void)audio.init_thread();  // a failure shows up at the enumerator
      // Called at once, so an early return leaves only this lambda: end_thread still runs after a
      // returned error, and the enumerator is already released by then.
      result = [&]() -> Expected<AudioDeviceList> {
        auto devices = audio.enumerator();
        if (!devices) return fail("enumerator: " + devices.error());
        auto inputs = list_direction(**devices, Direction::Capture);
        if (!inputs) return std::move(inputs).take_error();
        auto outputs = list_direction(**devices, Direction::Render);
        if (!outputs) return std::move(outputs).take_error();
        return AudioDeviceList{std::move(*inputs), std::move(*outputs)};
      }();
      audio.end_thread();
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it becomes an empty
      // result.
      result.reset();
    }
  });
  worker.join();
  if (!result) return fail("device enumeration thread panicked");
  return std::move(*result);
}

CommandResult list_audio_devices_command(AudioSystem& audio) {
  auto list = list_audio_devices(audio);
  if (!list) return fail("audio backend error: " + list.error());
  return to_json(*list);
}

Expected<std::unique_ptr<AudioEndpoint>> resolve_endpoint(DeviceEnumerator& devices, Direction direction,
                                                          const std::optional<std::string>& name,
                                                          const std::function<void(std::string_view)>& log,
                                                          MissingDevice missing) {
  // An absent or empty name goes straight to the default, without a log line and whatever
  // `missing` says.
  if (name && !name->empty()) {
    auto collection = devices.active_endpoints(direction);
    if (!collection) return fail("device collection: " + collection.error());
    auto count = (*collection)->count();
    if (!count) return fail("device count: " + count.error());
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto endpoint = (*collection)->item(i);
      if (!endpoint) continue;
      auto friendly = (*endpoint)->friendly_name();
      // Exact match; among endpoints with equal names the first one listed wins.
      if (friendly && *friendly == *name) return endpoint;
    }
    // No name matches: a caller that knows the machine (a script, a test) may name an endpoint by id.
    if (auto by_id = devices.endpoint_by_id(*name)) return by_id;
    if (missing == MissingDevice::Fail) return fail("device not found: " + *name);
    log("[vocaro] audio device '" + *name + "' not found; using system default");
  }
  auto def = devices.default_endpoint(direction);
  if (!def) return fail("default device: " + def.error());
  return def;
}

}  // namespace vocaro
