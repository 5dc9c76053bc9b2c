#pragma once
// A small HTTPS GET for the updater: certificate and host name checked against the system's store,
// redirects followed under the same rules, a time limit and a size limit. Plain HTTP only on loopback, and
// only on Linux (its tests); Windows fetches https alone.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vocaro::update {

struct FetchLimits {
  std::chrono::seconds timeout{60};
  std::size_t max_bytes = 256u * 1024 * 1024;
  int max_redirects = 5;
};

// Any thread; blocks until the body has arrived or the fetch failed.
Expected<std::string> http_get(std::string_view url, const FetchLimits& limits = {});

// https URLs, or (Linux) http URLs whose host is a loopback address.
Status check_update_url(std::string_view url);

}  // namespace vocaro::update
