#pragma once
// JSON types of the host. `Json` keeps object members sorted by key (history files, command results);
// `OrderedJson` keeps insertion order where member order is part of a payload.

#include <nlohmann/json.hpp>
#include <string>

namespace vocaro {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A JSON value already serialised as compact text. Commands answer this so a transport can splice the
// result into its own framing without another parse.
struct RawJson {
  std::string text;
};

inline RawJson to_raw(const Json& value) { return RawJson{value.dump()}; }
inline RawJson to_raw(const OrderedJson& value) { return RawJson{value.dump()}; }
inline RawJson raw_null() { return RawJson{"null"}; }

}  // namespace vocaro
