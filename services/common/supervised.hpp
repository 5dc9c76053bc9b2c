#pragma once
// A service started by the app rather than by hand: the app hands it this launch's secrets on standard
// input (never the command line, which other users can read), reads its address from one ready line on
// standard output, and ends it by closing that input (or by dying, which closes it too).

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vocaro::services {

// The exit code of a supervised service that cannot serve at all (its model does not load), which the app
// reports as a service that cannot start rather than one to wait for.
inline constexpr int kCannotStartExitCode = 3;

// The header that carries the launch key on every request to a supervised service.
inline constexpr std::string_view kLaunchKeyHeader = "x-vocaro-key";

// The secrets as "name value" lines up to an empty line: `key` (the launch key the app sends with every
// request), `speech` (the secret that signs speech tokens) and, on Windows, `listener` (the socket to serve
// on, see open_handed_listener). Main thread, before serving.
Expected<std::map<std::string, std::string, std::less<>>> read_launch_secrets(std::FILE* in);

// Constant-time comparison of a presented key with the expected one; an empty expected key admits nothing.
bool launch_key_matches(std::string_view presented, std::string_view expected);

// "VOCARO-READY host:port" on standard output, flushed: the app waits for exactly this line.
void announce_ready(const std::string& host, unsigned short port);

// Reads further lines from `in` on a thread of its own and hands each to `on_line`; calls `on_end` once
// when the input ends (the app closed it or died). Returns at once.
void watch_input(std::FILE* in, std::function<void(std::string_view)> on_line, std::function<void()> on_end);

}  // namespace vocaro::services
