#include "coach/reader_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "coach/coach_engine.hpp"

namespace vocaro::services {
namespace {

bool has(const std::vector<std::string>& features, const std::string& f) {
  return std::find(features.begin(), features.end(), f) != features.end();
}

TEST(ReaderFeatures, MarkNegationScopeTheFocusClauseAndALeadingYes) {
  const auto f = turn_feature_texts("Yeah, we don't need it, but honestly it's the price", "Do you have a minute?");
  // "yeah" is noted, not read as a word of the turn.
  EXPECT_TRUE(has(f, "lead:affirm"));
  EXPECT_FALSE(has(f, "w:yeah"));
  // The words after "don't" are read as negated, up to the clause's end.
  EXPECT_TRUE(has(f, "w:n:need"));
  EXPECT_FALSE(has(f, "w:need"));
  EXPECT_FALSE(has(f, "w:n:honestly"));
  // The clause after "but" carries the turn.
  EXPECT_TRUE(has(f, "f:price"));
  EXPECT_FALSE(has(f, "f:need"));
  // What the user asked is read too.
  EXPECT_TRUE(has(f, "u:minute"));
  EXPECT_TRUE(has(f, "u:asks"));
  EXPECT_TRUE(has(f, "x:yes-to-question"));
}

TEST(ReaderFeatures, AreSortedUniqueAndOfUnitLength) {
  const auto f = turn_features("too expensive too expensive", "");
  ASSERT_FALSE(f.empty());
  double norm = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(f[i - 1].id, f[i].id);
    }
    EXPECT_GE(f[i].id, 1u);
    EXPECT_LE(f[i].id, kFeatureSpace);
    norm += static_cast<double>(f[i].value) * f[i].value;
  }
  EXPECT_NEAR(norm, 1.0, 1e-4);
}

// A leading "yeah" or "sure" never outweighs the concern after it.
TEST(LearntReader, ALeadingYesNeverOutweighsTheClauseAfterIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"yeah, but honestly that's way too expensive for us", "price"},
      {"sure but i'd have to run it by my wife first", "not the decision maker"},
      {"yeah we already have a company that does all that", "current provider"},
      {"okay but i'm slammed this week, call me next month", "timing"},
  };
  for (auto [said, concern] : cases) {
    const TurnReading r = read_turn(said, "Do you have a quick minute?");
    EXPECT_EQ(to_text(r.category), concern) << said;
    EXPECT_FALSE(r.agrees && r.category == Category::None) << said;
  }
}

}  // namespace
}  // namespace vocaro::services
