#include "core/bridge.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace vocaro {

void Bridge::add(std::string name, CommandHandler handler) {
  auto [it, inserted] = commands_.emplace(std::move(name), std::move(handler));
  if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

CommandResult Bridge::invoke(std::string_view name, const Json& args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return fail("command " + std::string(name) + " not found");
  if (!args.is_null() && !args.is_object()) {
    return fail("invalid args for command `" + std::string(name) + "`: expected an object of named arguments");
  }
  static const Json kNoArgs = Json::object();
  try {
    return it->second(args.is_null() ? kNoArgs : args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[vocaro] command %s failed: %s\n", it->first.c_str(), e.what());
    return fail("command " + it->first + " failed: " + e.what());
  }
}

bool Bridge::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, handler] : commands_) out.push_back(name);
  return out;
}

}  // namespace vocaro
