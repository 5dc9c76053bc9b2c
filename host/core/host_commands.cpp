#include "core/host_commands.hpp"

#include "core/call_state.hpp"
#include "core/command_args.hpp"
#include "core/history_store.hpp"
#include "core/identity.hpp"

namespace vocaro {

RawJson app_info() {
  OrderedJson info;
  info["name"] = identity::kProductName;
  info["version"] = identity::kVersion;
  return to_raw(info);
}

void register_host_commands(Bridge& bridge, HostServices s) {
  bridge.add("app_info", [](const Json&) -> CommandResult { return app_info(); });

  bridge.add("list_audio_devices", [list = s.list_audio_devices](const Json&) { return list(); });

  bridge.add("start_call", [&calls = s.calls](const Json& a) -> CommandResult {
    args::Decoder d("start_call", a);
    auto config = d.stt_config("config");
    if (!config) return std::move(config).take_error();
    auto mic = d.optional_string("micDevice");
    if (!mic) return std::move(mic).take_error();
    auto system = d.optional_string("systemDevice");
    if (!system) return std::move(system).take_error();
    return calls.start(CallRequest{std::move(*config), std::move(*mic), std::move(*system)});
  });

  bridge.add("stop_call", [&calls = s.calls](const Json&) { return calls.stop(); });

  bridge.add("set_muted", [&calls = s.calls](const Json& a) -> CommandResult {
    auto muted = args::Decoder("set_muted", a).boolean("muted");
    if (!muted) return std::move(muted).take_error();
    return calls.set_muted(*muted);
  });

  // One side of the live call again, on the device given: a device switch, or a reconnect after the
  // side's speech stream gave up. The other side keeps streaming.
  bridge.add("restart_side", [&calls = s.calls](const Json& a) -> CommandResult {
    args::Decoder d("restart_side", a);
    auto side = d.string("side");
    if (!side) return std::move(side).take_error();
    if (*side != "user" && *side != "prospect") {
      return fail("invalid args `side` for command `restart_side`: expected \"user\" or \"prospect\"");
    }
    auto config = d.stt_config("config");
    if (!config) return std::move(config).take_error();
    auto device = d.optional_string("device");
    if (!device) return std::move(device).take_error();
    return calls.restart_side(
        SideRequest{*side == "user" ? CallSide::user : CallSide::prospect, std::move(*config), std::move(*device)});
  });

  // Both sides captured for their level meters only, before a call (Settings, onboarding).
  bridge.add("start_audio_check", [&calls = s.calls](const Json& a) -> CommandResult {
    args::Decoder d("start_audio_check", a);
    auto mic = d.optional_string("micDevice");
    if (!mic) return std::move(mic).take_error();
    auto system = d.optional_string("systemDevice");
    if (!system) return std::move(system).take_error();
    return calls.start_check(*mic, *system);
  });

  bridge.add("stop_audio_check", [&calls = s.calls](const Json&) { return calls.stop_check(); });

  bridge.add("save_call", [&history = s.history](const Json& a) -> CommandResult {
    auto record = args::Decoder("save_call", a).any("record");
    if (!record) return std::move(record).take_error();
    return history.save(*record);
  });

  bridge.add("list_calls", [&history = s.history](const Json&) { return history.list(); });

  bridge.add("delete_call", [&history = s.history](const Json& a) -> CommandResult {
    auto id = args::Decoder("delete_call", a).string("id");
    if (!id) return std::move(id).take_error();
    return history.remove(*id);
  });

  bridge.add("clear_calls", [&history = s.history](const Json&) { return history.clear(); });
}

}  // namespace vocaro
