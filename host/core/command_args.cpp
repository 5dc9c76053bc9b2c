/*
 * Turns members of a command's argument object into typed values, or into a refusal that names the
 * key, the command and the reason. Decoders look the key up with find, check the JSON type and
 * then any range, and hand failures to refuse. Types are not converted: the string "5" and the
 * number 5.0 are both refused as integers. A Decoder keeps only a view of the command name and a
 * reference to the arguments, so both must outlive it.
 */
#include "core/command_args.hpp"

#include <cstdint>

namespace vocaro::args {
namespace {

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// For example, 5 where a boolean is wanted gives "invalid type: integer `5`, expected a boolean".
std::string mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Reads an SttConfig out of `value`; on failure returns the decoder's reason.
Expected<SttConfig> read_stt_config(const Json& value) {
  if (!value.is_object()) return fail(mismatch(value, "struct SttConfig"));
  SttConfig config;
  // The returned optional holds the reason for a failure, so an empty one means success and `out`
  // has been set.
  auto text_member = [&](const char* name, std::string& out) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end()) return missing(name);
    if (!it->is_string()) return mismatch(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
  };
  if (auto why = text_member("token", config.token)) return fail(*why);
  if (auto why = text_member("websocketUrl", config.websocket_url)) return fail(*why);
  // Absent and null both leave the list empty. One value that is not a string refuses the whole
  // config, and the reason ends with its place, such as "at `params.rate`".
  if (auto it = value.find("params"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return fail(mismatch(*it, "a map"));
    for (const auto& [name, param] : it->items()) {
      if (!param.is_string()) return fail(mismatch(param, "a string") + " at `params." + name + "`");
      config.params.emplace_back(name, param.get<std::string>());
    }
  }
  return config;
}

}  // namespace

// Scalars are shown with their value, while arrays and objects are named by kind only, which keeps
// their contents out of the message.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "an unsupported value";
  }
}

// A null pointer means the key is absent; a key present with a JSON null gives a valid pointer, so
// callers can tell the two apart. The pointer refers into the caller's arguments.
const Json* Decoder::find(std::string_view key) const {
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error Decoder::refuse(std::string_view key, std::string_view reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: " + std::string(reason));
}

Expected<bool> Decoder::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return refuse(key, missing(key));
  if (!v->is_boolean()) return refuse(key, mismatch(*v, "a boolean"));
  return v->get<bool>();
}

Expected<std::string> Decoder::string(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return refuse(key, missing(key));
  if (!v->is_string()) return refuse(key, mismatch(*v, "a string"));
  return v->get<std::string>();
}

Expected<std::optional<std::string>> Decoder::optional_string(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return refuse(key, mismatch(*v, "a string or null"));
  return std::optional<std::string>{v->get<std::string>()};
}

Expected<std::optional<int>> Decoder::optional_integer(std::string_view key, int lo, int hi) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<int>{};
  const std::string range = "an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
  if (!v->is_number_integer()) return refuse(key, mismatch(*v, range));
  // Compared as 64-bit so a huge value is refused, never narrowed into range.
  const auto n = v->get<std::int64_t>();
  if (n < lo || n > hi) return refuse(key, "invalid value: " + describe(*v) + ", expected " + range);
  return std::optional<int>{static_cast<int>(n)};
}

// Presence is checked first because optional_integer answers nullopt for both absent and null. An
// absent key is thus reported as a missing field, and an explicit null as "invalid type: null".
Expected<int> Decoder::integer(std::string_view key, int lo, int hi) const {
  if (!find(key)) return refuse(key, missing(key));
  auto n = optional_integer(key, lo, hi);
  if (!n) return std::move(n).take_error();
  if (!*n) return refuse(key, mismatch(Json(), "an integer from " + std::to_string(lo) + " to " + std::to_string(hi)));
  return **n;
}

Expected<std::int64_t> Decoder::whole_number(std::string_view key) const {
  constexpr std::int64_t kMax = (std::int64_t{1} << 53) - 1;
  const std::string range = "an integer from 0 to " + std::to_string(kMax);
  const Json* v = find(key);
  if (!v) return refuse(key, missing(key));
  if (!v->is_number_integer()) return refuse(key, mismatch(*v, range));
  // The library's parser stores non-negative integers as unsigned, so the upper bound is tested on
  // that kind and the sign on the other. Comparing unsigned means 2^64 - 1 is refused, not read as
  // -1.
  if (v->is_number_unsigned() ? v->get<std::uint64_t>() > static_cast<std::uint64_t>(kMax)
                              : v->get<std::int64_t>() < 0) {
    return refuse(key, "invalid value: " + describe(*v) + ", expected " + range);
  }
  return v->get<std::int64_t>();
}

// An explicit null counts as present and is returned as a JSON null. The result is a copy,
// independent of the arguments.
Expected<Json> Decoder::any(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return refuse(key, missing(key));
  return *v;
}

Expected<SttConfig> Decoder::stt_config(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return refuse(key, missing(key));
  auto config = read_stt_config(*v);
  // The inner reason is wrapped under the outer key, so a config without a token is refused for
  // `key` with "missing field `token`".
  if (!config) return refuse(key, config.error());
  return config;
}

}  // namespace vocaro::args
