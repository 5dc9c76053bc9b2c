#pragma once
// The host's one limit on JSON nesting. Parsing is iterative, but copying, comparing and serialising a
// value recurse once per level, so a few ten thousand levels of "[" in a record file or a bridge message
// would overflow the main thread's stack. Every JSON text the host reads goes through parse_json, and a
// value it writes out is checked with within_depth_limit first.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vocaro {

// Arrays and objects may nest at most this deep; the top-level container is level 1.
inline constexpr int kMaxJsonDepth = 256;

enum class DeepParts {
  Refuse,  // a text nested deeper than the limit does not parse
  Mark,    // each too-deep container is replaced by one discarded value, so a reader can refuse it by name
};

namespace json_detail {

// A DOM builder for nlohmann's SAX interface that counts levels and never builds past the limit.
template <class BasicJson>
class DepthLimitedBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  DepthLimitedBuilder(BasicJson& root, DeepParts deep) : root_(root), deep_(deep) {}

  bool null() { return put(BasicJson(nullptr)); }
  bool boolean(bool v) { return put(BasicJson(v)); }
  bool number_integer(number_integer_t v) { return put(BasicJson(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(BasicJson(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(BasicJson(v)); }
  bool string(string_t& v) { return put(BasicJson(std::move(v))); }
  bool binary(binary_t& v) { return put(BasicJson(std::move(v))); }

  bool start_object(std::size_t) { return open(BasicJson::value_t::object); }
  bool start_array(std::size_t) { return open(BasicJson::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (skipping_) return true;
    key_ = std::move(k);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }

 private:
  // Adds a finished value where the parser is; answers where it went.
  BasicJson* place(BasicJson&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    BasicJson& parent = *stack_.back();
    if (parent.is_array()) {
      auto& items = parent.template get_ref<typename BasicJson::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    BasicJson& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(BasicJson&& v) {
    if (!skipping_) place(std::move(v));
    return true;
  }

  bool open(typename BasicJson::value_t kind) {
    if (skipping_) {
      ++skipping_;
      return true;
    }
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
      if (deep_ == DeepParts::Refuse) {
        failed_ = true;
        return false;
      }
      place(BasicJson(BasicJson::value_t::discarded));
      skipping_ = 1;
      return true;
    }
    stack_.push_back(place(BasicJson(kind)));
    return true;
  }

  bool close() {
    if (skipping_) {
      --skipping_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  BasicJson& root_;
  DeepParts deep_;
  std::vector<BasicJson*> stack_;
  string_t key_;
  std::size_t skipping_ = 0;  // levels inside a container cut by the limit
  bool failed_ = false;
};

}  // namespace json_detail

// Any thread. Parses `text` as one JSON value (UTF-8 checked). Answers a discarded value when the text is
// not JSON or, with DeepParts::Refuse, nests deeper than kMaxJsonDepth.
template <class BasicJson = Json>
BasicJson parse_json(std::string_view text, DeepParts deep = DeepParts::Refuse) {
  BasicJson root;
  json_detail::DepthLimitedBuilder<BasicJson> builder(root, deep);
  const bool parsed = BasicJson::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!parsed || builder.failed()) return BasicJson(BasicJson::value_t::discarded);
  return root;
}

// Any thread. True when `value` nests at most kMaxJsonDepth deep and holds no part cut by parse_json.
// Walks the value without recursion.
template <class BasicJson>
bool within_depth_limit(const BasicJson& value) {
  struct Level {
    const BasicJson* node;
    int depth;
  };
  std::vector<Level> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (node->is_discarded()) return false;
    if (!node->is_structured()) continue;
    if (depth + 1 > kMaxJsonDepth) return false;
    for (const auto& child : *node) todo.push_back({&child, depth + 1});
  }
  return true;
}

}  // namespace vocaro
