#include "core/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace vocaro {
namespace {

// The rule both the running copy and the local services follow: a growing pause, a line per episode.
TEST(AcceptBackoff, WaitsLongerEachTimeUpToABoundAndLogsTheStartAndEndOfEachEpisode) {
  AcceptBackoff backoff;
  struct Step {
    AcceptBackoff::Failure failure;
    long wait_ms;
    const char* log;  // nullptr: none
  };
  using F = AcceptBackoff::Failure;
  const std::vector<Step> steps{
      {F::PeerGone, 0, nullptr},
      {F::OutOfResources, 10,
       "accept failed: Too many open files; waiting for descriptors to free, new connections queue meanwhile"},
      {F::OutOfResources, 20, nullptr},
      {F::OutOfResources, 40, nullptr},
      {F::OutOfResources, 80, nullptr},
      {F::OutOfResources, 160, nullptr},
      {F::OutOfResources, 250, nullptr},
      {F::OutOfResources, 250, nullptr},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto step = backoff.failed(steps[i].failure, "Too many open files");
    EXPECT_EQ(step.wait.count(), steps[i].wait_ms) << i;
    EXPECT_EQ(step.log.value_or("(none)"), steps[i].log ? steps[i].log : "(none)") << i;
  }
  EXPECT_EQ(backoff.accepted(), "accepting again after 7 failed attempts");
  EXPECT_EQ(backoff.accepted(), std::nullopt);
  // A new episode starts from the shortest pause, and says what failed this time.
  auto again = backoff.failed(F::Other, "Protocol error");
  EXPECT_EQ(again.wait.count(), 10);
  EXPECT_EQ(again.log, "accept failed: Protocol error; retrying with a growing pause");

  EXPECT_EQ(AcceptBackoff::classify(EMFILE), F::OutOfResources);
  EXPECT_EQ(AcceptBackoff::classify(ENFILE), F::OutOfResources);
  EXPECT_EQ(AcceptBackoff::classify(ECONNABORTED), F::PeerGone);
  EXPECT_EQ(AcceptBackoff::classify(EPROTO), F::Other);
}

}  // namespace
}  // namespace vocaro
