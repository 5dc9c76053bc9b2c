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

class Bridge {
 public:
  // Main thread only, before the event loop serves the page.
  void add(std::string name, CommandHandler handler);

  // Main thread only. `args` may be null (no arguments). Never throws: an exception escaping a command
  // becomes an error text.
  CommandResult invoke(std::string_view name, const Json& args) const;

  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandHandler, std::less<>> commands_;
};

}  // namespace vocaro
