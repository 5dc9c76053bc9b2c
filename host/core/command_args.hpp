#pragma once
// Decoding of a command's named arguments. Each decoder either yields the typed value or the
// bridge's refusal "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/stt_config.hpp"

namespace vocaro::args {

// How a JSON value is named in a type mismatch ("string \"yes\"", "integer `5`", "a map"…).
std::string describe(const Json& value);

class Decoder {
 public:
  // `args` must be an object (the bridge checks that before decoding).
  Decoder(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Expected<bool> boolean(std::string_view key) const;
  Expected<std::string> string(std::string_view key) const;
  // string, null or absent; null and absent both give nullopt.
  Expected<std::optional<std::string>> optional_string(std::string_view key) const;
  // An integer from `lo` to `hi`.
  Expected<int> integer(std::string_view key, int lo, int hi) const;
  // An integer from `lo` to `hi`, null or absent; null and absent both give nullopt.
  Expected<std::optional<int>> optional_integer(std::string_view key, int lo, int hi) const;
  // A whole number from 0 to 2^53 - 1, the integers a page's numbers hold exactly (times in ms, positions).
  Expected<std::int64_t> whole_number(std::string_view key) const;
  // Any JSON value, but present.
  Expected<Json> any(std::string_view key) const;
  Expected<SttConfig> stt_config(std::string_view key) const;

 private:
  Error refuse(std::string_view key, std::string_view reason) const;
  const Json* find(std::string_view key) const;

  std::string_view command_;
  const Json& args_;
};

}  // namespace vocaro::args
