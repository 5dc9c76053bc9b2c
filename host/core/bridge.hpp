#pragma once
// The command bridge: one table of named commands, each decoding its arguments before its code runs.
// The nine host commands are registered by register_host_commands; a window shell adds its own
// facilities (window actions, opener, updater…) to the same table.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace vocaro {

using CommandResult = Expected<RawJson>;
// `args` is always an object here; the bridge turns "no arguments" into an empty object.
using CommandHandler = std::function<CommandResult(const Json& args)>;
// Receives a command's outcome; called exactly once, on the main thread.
using CommandDone = std::function<void(CommandResult)>;
// A command whose work runs elsewhere (network, disk); it must call `done` exactly once, on the main thread.
using AsyncCommandHandler = std::function<void(const Json& args, CommandDone done)>;

class Bridge {
 public:
  // Main thread only, before the event loop serves the page.
  void add(std::string name, CommandHandler handler);
  void add_async(std::string name, AsyncCommandHandler handler);

  // Main thread only. `args` may be null (no arguments). Every invocation settles: `done` is called
  // exactly once, at once for plain commands, later for asynchronous ones. Never throws.
  void invoke(std::string_view name, const Json& args, CommandDone done) const;

  // Main thread only. The same for plain commands; an asynchronous command answers an error here.
  CommandResult invoke(std::string_view name, const Json& args) const;

  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    CommandHandler plain;
    AsyncCommandHandler async;
  };
  const Entry* find(std::string_view name, const Json& args, CommandResult& refusal) const;
  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace vocaro
