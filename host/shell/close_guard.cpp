/*
 * Lets the page switch the close guard on and off; a missing or mistyped flag returns an error and
 * changes nothing.
 */
#include "shell/close_guard.hpp"

#include "core/command_args.hpp"

namespace vocaro {

void register_close_guard(Bridge& bridge, CloseGuard& guard) {
  bridge.add("window_guard_close", [&guard](const Json& a) -> CommandResult {
    auto on = args::Decoder("window_guard_close", a).boolean("guard");
    if (!on) return std::move(on).take_error();
    guard.set_guarding(*on);
    return raw_null();
  });
}

}  // namespace vocaro
