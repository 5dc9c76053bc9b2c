/*
 * Checks a store that keeps reply bodies under random names and hands each one out a single time.
 * Times are passed in explicitly where expiry matters, so no test has to wait.
 */
#include "shell/reply_bodies.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vocaro {
namespace {

using namespace std::chrono_literals;

TEST(ReplyBodies, ServesEachBodyOnceUnderItsOwnName) {
  ReplyBodies bodies;
  const auto now = ReplyBodies::Clock::now();
  std::string first = bodies.put("[1]", now);
  std::string second = bodies.put("[2]", now);
  EXPECT_NE(first, second);
  EXPECT_EQ(bodies.take(second, now), "[2]");
  EXPECT_EQ(bodies.take(second, now), std::nullopt) << "a body is handed over once";
  EXPECT_EQ(bodies.take(first, now), "[1]");
  EXPECT_EQ(bodies.held(), 0u);
}

TEST(ReplyBodies, NamesAreLongRandomHexAndUnknownNamesGetNothing) {
  ReplyBodies bodies;
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    std::string name = bodies.put("x");
    // 32 hex digits carry 128 bits.
    ASSERT_EQ(name.size(), 32u);
    ASSERT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 200u);
  for (const char* guess : {"", "0", "00000000000000000000000000000000", "../index.html"}) {
    EXPECT_EQ(bodies.take(guess), std::nullopt) << guess;
  }
  // Failed guesses must not use up or drop a stored body.
  EXPECT_EQ(bodies.held(), 200u);
}

TEST(ReplyBodies, ABodyNobodyFetchesIsDroppedInTime) {
  ReplyBodies bodies;
  const auto t0 = ReplyBodies::Clock::now();
  std::string stale = bodies.put(std::string(1 << 20, 'a'), t0);
  // Stored one second before the first body's time is up, so at the moment of the takes below it
  // is one second old.
  std::string fresh = bodies.put("[]", t0 + ReplyBodies::kKeepFor - 1s);
  // The limit is exclusive: at exactly kKeepFor the body is already gone.
  EXPECT_EQ(bodies.take(stale, t0 + ReplyBodies::kKeepFor), std::nullopt);
  EXPECT_EQ(bodies.held(), 1u) << "expired bodies go whenever the store is used";
  EXPECT_EQ(bodies.take(fresh, t0 + ReplyBodies::kKeepFor), "[]");
}

}  // namespace
}  // namespace vocaro
