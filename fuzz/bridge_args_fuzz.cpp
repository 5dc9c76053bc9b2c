// The command bridge as the window shell drives it: a message text from the page, parsed with the
// host's depth limit, then dispatched through the real command table. Every invocation must settle once,
// with a JSON value or a UTF-8 error text, and nothing may throw or crash.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/bridge.hpp"
#include "core/call_journal.hpp"
#include "core/call_state.hpp"
#include "core/history_store.hpp"
#include "core/host_commands.hpp"
#include "core/json_depth.hpp"

namespace {

using namespace vocaro;

// Calls that start and stop without threads or devices.
struct QuietCall final : ActiveCall {
  void stop() override {}
  void set_muted(bool) override {}
  Status restart_side(const SideRequest&) override { return ok_status(); }
};
struct QuietEngine final : CaptureEngine {
  Expected<std::unique_ptr<ActiveCall>> start(const CallRequest&) override {
    return std::unique_ptr<ActiveCall>(std::make_unique<QuietCall>());
  }
  Expected<std::unique_ptr<ActiveCall>> start_check(const std::optional<std::string>&,
                                                    const std::optional<std::string>&) override {
    return std::unique_ptr<ActiveCall>(std::make_unique<QuietCall>());
  }
};

struct Host {
  QuietEngine engine;
  CallState calls{engine};
  // No data directory: history commands decode their arguments and fail before touching the disk.
  HistoryStore history{[]() -> Expected<std::filesystem::path> { return fail("no data directory in the fuzzer"); }};
  CallJournal journal{[]() -> Expected<std::filesystem::path> { return fail("no data directory in the fuzzer"); }};
  Bridge bridge;
  Host() {
    register_host_commands(
        bridge, {calls, history, journal, []() -> CommandResult { return fail("audio backend error: none"); }});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json message = parse_json(text, DeepParts::Mark);
  if (!message.is_object()) return 0;
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return 0;
  auto args = message.find("args");
  int settled = 0;
  host.bridge.invoke(name->get_ref<const std::string&>(), args == message.end() ? Json() : *args,
                     [&](CommandResult result) {
                       ++settled;
                       if (result.ok()) {
                         if (parse_json(result->text).is_discarded()) std::abort();  // not JSON
                       } else {
                         (void)Json(result.error()).dump();  // throws (and so fails) unless UTF-8
                       }
                     });
  if (settled != 1) std::abort();
  return 0;
}
