/*
 * Binds the bridge's named commands to the host's call, history and journal services. A handler
 * that takes arguments decodes them one at a time, answers the first decoding error without
 * touching a service, and otherwise hands the typed values on and answers what the service
 * returns. The handlers keep no state between commands; what lasts lives in the services they
 * refer to. Saving a record and dropping its journal is the one command here that spans two
 * services, and there the order matters.
 */
#include "core/host_commands.hpp"

#include <cstdio>

#include "core/call_journal.hpp"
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

// `s` is gone once this returns, while the handlers stay with the bridge. The services captured by
// reference must therefore be objects that live elsewhere and outlast the bridge's use of the
// handlers.
void register_host_commands(Bridge& bridge, HostServices s) {
  bridge.add("app_info", [](const Json&) -> CommandResult { return app_info(); });

  // Copied into the handler, unlike the services below, so it does not depend on `s` after
  // registration.
  bridge.add("list_audio_devices", [list = s.list_audio_devices](const Json&) { return list(); });

  bridge.add("start_call", [&calls = s.calls](const Json& a) -> CommandResult {
    args::Decoder d("start_call", a);
    auto config = d.stt_config("config");
    if (!config) return std::move(config).take_error();
    // Two layers: the outer one holds a decoding error, the inner one is empty when no device was
    // named. An absent device is thus no error here and reaches `calls` as an empty optional.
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
    // Must come before the choice below, which tests for "user" alone: without it a side such as
    // "both" would restart the prospect's.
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

  // With `journal`, the call's journal goes once the record is safe, and only then: a failed save keeps it.
  bridge.add("save_call", [&history = s.history, &journal = s.journal](const Json& a) -> CommandResult {
    args::Decoder d("save_call", a);
    // Any JSON value is let through; save() itself refuses one that is not an object with a string
    // `id`, so an array gets that error and its journal is kept.
    auto record = d.any("record");
    if (!record) return std::move(record).take_error();
    auto journal_id = d.optional_string("journal");
    if (!journal_id) return std::move(journal_id).take_error();
    auto saved = history.save(*record);
    // The inner test asks whether `journal` was given, not whether it is non-empty. A failed
    // discard is only logged, since the record is already on disk and the answer has to stay the
    // save's.
    if (saved && *journal_id) {
      if (auto gone = journal.discard(**journal_id); !gone)
        std::fprintf(stderr, "[vocaro] call saved, journal kept: %s\n", gone.error().c_str());
    }
    return saved;
  });

  // Answers once the whole folder is read. list() may share the reading among up to four threads,
  // this one included: 600 files make 600 / 256 = 2 where the machine has them, 300 files each.
  bridge.add("list_calls", [&history = s.history](const Json&) { return history.list(); });

  bridge.add("delete_call", [&history = s.history](const Json& a) -> CommandResult {
    auto id = args::Decoder("delete_call", a).string("id");
    if (!id) return std::move(id).take_error();
    // The id is checked before a path is built from it, so "a/b" answers "invalid call id" and no
    // file is touched.
    return history.remove(*id);
  });

  // The live call on disk as it goes (see call_journal.hpp), and the one a crash left.
  bridge.add("call_journal_open", [&journal = s.journal](const Json& a) -> CommandResult {
    args::Decoder d("call_journal_open", a);
    auto id = d.string("id");
    if (!id) return std::move(id).take_error();
    auto started_at = d.whole_number("startedAt");
    if (!started_at) return std::move(started_at).take_error();
    auto owner = d.optional_string("owner");
    if (!owner) return std::move(owner).take_error();
    return journal.open(*id, *started_at, *owner);
  });

  bridge.add("call_journal_append", [&journal = s.journal](const Json& a) -> CommandResult {
    args::Decoder d("call_journal_append", a);
    auto id = d.string("id");
    if (!id) return std::move(id).take_error();
    auto kind = d.string("kind");
    if (!kind) return std::move(kind).take_error();
    // The choice below tests for "turn" alone, so without this check a kind such as "note" would
    // be journaled as a cue.
    if (*kind != "turn" && *kind != "cue") {
      return fail("invalid args `kind` for command `call_journal_append`: expected \"turn\" or \"cue\"");
    }
    auto n = d.whole_number("n");
    if (!n) return std::move(n).take_error();
    auto entry = d.any("entry");
    if (!entry) return std::move(entry).take_error();
    return journal.append(*id, *kind == "turn" ? JournalEntryKind::turn : JournalEntryKind::cue, *n, *entry);
  });

  bridge.add("call_journal_discard", [&journal = s.journal](const Json& a) -> CommandResult {
    auto id = args::Decoder("call_journal_discard", a).string("id");
    if (!id) return std::move(id).take_error();
    // Here a failed discard is the command's answer, where save_call only logs it.
    return journal.discard(*id);
  });

  bridge.add("recovered_call", [&journal = s.journal](const Json&) { return journal.recovered(); });

  // Makes no call on the journal. The history folder loses its records and leftover temporary
  // files, and the change listener is told "" because no single id applies.
  bridge.add("clear_calls", [&history = s.history](const Json&) { return history.clear(); });
}

}  // namespace vocaro
