#include "stt/recognizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "stt/tests/resident_memory.hpp"

namespace vocaro::services {
namespace {

TEST(TelephoneAudio, AMissingTransformFailsTheProspectsSideNamingItAndLeavesTheMicrophone) {
  PocketsphinxModel model;
  model.telephone_mllr = "/nonexistent/telephone.mllr";
  RecognizerPool pool(model);
  auto telephone = pool.acquire(AudioSource::telephone);
  ASSERT_FALSE(telephone);
  EXPECT_EQ(telephone.error(), "pocketsphinx: cannot read the telephone transform /nonexistent/telephone.mllr");
  EXPECT_TRUE(pool.acquire(AudioSource::microphone));
}

TEST(ColdCallModel, AMissingModelFileIsAnErrorNotTheGeneralModelInDisguise) {
  PocketsphinxModel model;
  model.domain_lm = "/nonexistent/cold-call.arpa";
  RecognizerPool pool(model);
  auto recognizer = pool.acquire();
  ASSERT_FALSE(recognizer);
  EXPECT_NE(recognizer.error().find("/nonexistent/cold-call.arpa"), std::string::npos) << recognizer.error();
}

// One pool serves every connection whatever it asked for; decoders idle long enough are freed, and the
// memory they held (about 170 MB each) goes back to the system, but the last one alive stays loaded: the
// first call after a quiet minute once waited for a whole model load.
TEST(RecognizerPool, ReusesIdleDecodersAndFreesThoseIdleLongEnoughBarTheLastWithTheirMemory) {
  RecognizerPool pool(PocketsphinxModel{});
  const long before = testing::resident_kb();
  {
    auto a = pool.acquire();
    auto b = pool.acquire();
    ASSERT_TRUE(a && b);
  }
  EXPECT_EQ(pool.live(), 2u);
  const long held = testing::resident_kb();
  for (int i = 0; i < 3; ++i) {
    auto again = pool.acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(pool.live(), 2u);  // an idle one, not a new one
  }
  EXPECT_EQ(pool.free_idle(std::chrono::hours(1)), 0u);
  EXPECT_EQ(pool.free_idle(std::chrono::seconds(0)), 1u);
  EXPECT_EQ(pool.live(), 1u);
  EXPECT_EQ(pool.free_idle(std::chrono::seconds(0)), 0u);  // the last one stays, however long idle
  const long after = testing::resident_kb();
  {
    auto warm = pool.acquire();
    ASSERT_TRUE(warm);
    EXPECT_EQ(pool.live(), 1u);  // the one kept, not a new load
  }
  std::printf("two decoders held %ld MB; %ld MB stayed after freeing all but one\n", (held - before) / 1024,
              (after - before) / 1024);
  EXPECT_GT(held - before, 100 * 1024);
  if (testing::kFreedMemoryStaysResident) {
    std::printf("what the freed decoder gave back is not checked: this build keeps freed memory resident\n");
    return;
  }
  if (testing::heap_keeps_freed_pages()) {
    std::printf("what the freed decoder gave back is not checked: this heap keeps freed pages resident\n");
  } else {
    EXPECT_LT(after - before, (held - before) * 3 / 4);
  }
  // A decoder loaded again takes the freed one's place: the service does not grow by a decoder each time
  // a busy spell follows a quiet one.
  auto a = pool.acquire();
  auto b = pool.acquire();
  ASSERT_TRUE(a && b);
  const long again = testing::resident_kb();
  std::printf("two decoders again: %ld MB\n", (again - before) / 1024);
  EXPECT_LT(again - before, (held - before) * 5 / 4);
}

// What counts is the decoders alive, leased or not: while one is in use an idle one may go, and the one in
// use is then the last, kept when it comes back.
TEST(RecognizerPool, ADecoderInUseCountsAsTheOneKept) {
  RecognizerPool pool(PocketsphinxModel{});
  auto in_use = pool.acquire();
  ASSERT_TRUE(in_use);
  {
    auto spare = pool.acquire();
    ASSERT_TRUE(spare);
  }
  EXPECT_EQ(pool.live(), 2u);
  EXPECT_EQ(pool.free_idle(std::chrono::seconds(0)), 1u);
  EXPECT_EQ(pool.live(), 1u);
  in_use->reset();  // back to the pool
  EXPECT_EQ(pool.free_idle(std::chrono::seconds(0)), 0u);
  EXPECT_EQ(pool.live(), 1u);
}

}  // namespace
}  // namespace vocaro::services
