/*
 * Keeps reply bodies in a map under random names until they are taken or expire. No timer runs:
 * put and take sweep expired entries first, so an unfetched body stays in memory until the next
 * call of either.
 */
#include "shell/reply_bodies.hpp"

#include <cstdint>
#include <random>

namespace vocaro {

std::string ReplyBodies::put(std::string body, Clock::time_point now) {
  drop_expired(now);
  // 128 bits from the operating system's random source: another page in the view cannot guess a name.
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name;
  do {
    name.clear();
    for (int word = 0; word < 4; ++word) {
      auto bits = static_cast<std::uint32_t>(random());
      // Lowest four bits come first: the word 0x1234abcd adds the digits dcba4321.
      for (int i = 0; i < 8; ++i, bits >>= 4) name += kHex[bits & 0xf];
    }
  } while (held_.contains(name));
  held_.emplace(name, Held{std::move(body), now + kKeepFor});
  return name;
}

std::optional<std::string> ReplyBodies::take(std::string_view name, Clock::time_point now) {
  drop_expired(now);
  auto it = held_.find(name);
  if (it == held_.end()) return std::nullopt;
  std::string body = std::move(it->second.body);
  held_.erase(it);
  return body;
}

void ReplyBodies::drop_expired(Clock::time_point now) {
  std::erase_if(held_, [now](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace vocaro
