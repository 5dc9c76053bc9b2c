/*
 * Keeps named command handlers in one map and runs them on request. An entry holds either a plain
 * or an asynchronous handler, and the empty one tells the invoke overloads which kind they have.
 * Both overloads look the command up through find, and both turn a standard exception from a
 * handler into an error result.
 */
#include "core/bridge.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace vocaro {
namespace {

// Returns a reference to the caller's args or to a static object, so nothing is copied and args
// must stay alive during the call.
const Json& object_or_empty(const Json& args) {
  static const Json kNoArgs = Json::object();
  return args.is_null() ? kNoArgs : args;
}

Error escaped(const std::string& name, const char* what) {
  std::fprintf(stderr, "[vocaro] command %s failed: %s\n", name.c_str(), what);
  return fail("command " + name + " failed: " + what);
}

}  // namespace

void Bridge::add(std::string name, CommandHandler handler) {
  auto [it, inserted] = commands_.emplace(std::move(name), Entry{std::move(handler), {}});
  // emplace leaves the first handler in place on a duplicate. The message reads the key from the
  // map because name has been moved from.
  if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

void Bridge::add_async(std::string name, AsyncCommandHandler handler) {
  auto [it, inserted] = commands_.emplace(std::move(name), Entry{{}, std::move(handler)});
  if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

// Writes refusal only when it returns null; the value the caller put there is just a placeholder.
const Bridge::Entry* Bridge::find(std::string_view name, const Json& args, CommandResult& refusal) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    refusal = fail("command " + std::string(name) + " not found");
    return nullptr;
  }
  if (!args.is_null() && !args.is_object()) {
    refusal = fail("invalid args for command `" + std::string(name) + "`: expected an object of named arguments");
    return nullptr;
  }
  return &it->second;
}

CommandResult Bridge::invoke(std::string_view name, const Json& args) const {
  CommandResult refusal = raw_null();
  const Entry* entry = find(name, args, refusal);
  if (!entry) return refusal;
  if (!entry->plain) return fail("command " + std::string(name) + " only answers asynchronously");
  try {
    return entry->plain(object_or_empty(args));
  } catch (const std::exception& e) {
    return escaped(std::string(name), e.what());
  }
}

void Bridge::invoke(std::string_view name, const Json& args, CommandDone done) const {
  CommandResult refusal = raw_null();
  const Entry* entry = find(name, args, refusal);
  if (!entry) return done(std::move(refusal));
  // The other overload catches the handler's exceptions, and done runs after it has returned,
  // outside any try block here.
  if (entry->plain) return done(invoke(name, args));
  try {
    // done is passed as a copy so the catch below can still use it. A handler may therefore throw
    // only before it has settled or handed on its copy.
    entry->async(object_or_empty(args), done);
  } catch (const std::exception& e) {
    done(escaped(std::string(name), e.what()));
  }
}

bool Bridge::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

}  // namespace vocaro
