#include "coach/limits.hpp"

#include <gtest/gtest.h>

namespace vocaro::services {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, EachClientSpendsItsOwnBucketAndWaitsForItToRefill) {
  const RateLimiter::Clock::time_point t0{};
  struct Step {
    std::string client;
    std::chrono::milliseconds at;
    std::optional<std::chrono::seconds> wait;  // empty: served
  };
  // 60 a minute (one a second) after a burst of three.
  const std::vector<Step> steps{
      {"ann", 0ms, std::nullopt},
      {"ann", 0ms, std::nullopt},
      {"ann", 0ms, std::nullopt},
      {"ann", 0ms, 1s},            // empty: one comes back within the second
      {"bob", 0ms, std::nullopt},  // another client's bucket is full
      {"ann", 400ms, 1s},          // 0.4 of a request back: still refused, Retry-After rounds up
      {"ann", 1100ms, std::nullopt},
      {"ann", 1100ms, 1s},
      {"ann", 10000ms, std::nullopt},
      {"ann", 10000ms, std::nullopt},
      {"ann", 10000ms, std::nullopt},
      {"ann", 10000ms, 1s},  // the bucket never holds more than the burst
  };
  RateLimiter limiter(60, 3);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(limiter.take(steps[i].client, t0 + steps[i].at), steps[i].wait) << "step " << i;
  }
}

TEST(RateLimiter, RetryAfterCountsTheWholeSecondsUntilTheNextRequest) {
  const RateLimiter::Clock::time_point t0{};
  RateLimiter slow(2, 1);  // one request every 30 s
  EXPECT_FALSE(slow.take("ann", t0));
  EXPECT_EQ(slow.take("ann", t0), 30s);
  EXPECT_EQ(slow.take("ann", t0 + 29500ms), 1s);
  EXPECT_FALSE(slow.take("ann", t0 + 31s));
  RateLimiter off(0, 1);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(off.take("ann", t0));
}

TEST(BodyLimits, CountEntriesAndTextLengthsOfBothLists) {
  auto with = [](const char* list, const char* member, std::size_t count, std::size_t length) {
    Json items = Json::array();
    for (std::size_t i = 0; i < count; ++i) items.push_back({{member, std::string(length, 'a')}});
    return Json{{list, items}};
  };
  struct Case {
    Json body;
    std::string error;  // empty: within the limits
  };
  const std::vector<Case> cases{
      {with("messages", "content", 200, 4000), ""},
      {with("messages", "content", 201, 1), "`messages` has more than 200 entries"},
      {with("messages", "content", 1, 4001), "a `content` is longer than 4000 bytes"},
      {with("transcript", "text", 2000, 10), ""},
      {with("transcript", "text", 2001, 1), "`transcript` has more than 2000 entries"},
      {with("transcript", "text", 1, 4001), "a `text` is longer than 4000 bytes"},
      {Json::array(), ""},  // the shape is checked elsewhere
  };
  for (const auto& c : cases) {
    auto checked = check_body_limits(c.body);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.body.dump().substr(0, 60);
  }
}

}  // namespace
}  // namespace vocaro::services
