#include "coach/text_util.hpp"

#include <gtest/gtest.h>

namespace vocaro::services {
namespace {

TEST(NamesAfter, FindsCapitalisedNamesAfterTheLeadWords) {
  const std::vector<std::string_view> leads{"use", "using", "with", "have"};
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases{
      {"we use Acme Cloud now", {"Acme Cloud"}},
      {"we're using HubSpot.", {"HubSpot."}},
      {"we have The Best Co and we're happy with Zeta", {"The Best Co", "Zeta"}},
      {"use Acme Big Blue Corp", {"Acme Big Blue"}},  // three words at most
      {"use  Q&A-Labs 2Go", {"Q&A-Labs"}},            // a word must start with a capital
      {"use\f\v\tAcme\f\fCloud", {"Acme Cloud"}},     // any blanks between, one space out
      {"With Acme", {}},                              // leads are lower case
      {"reuse Acme, abuse Zeta", {}},                 // and whole words
      {"use acme", {}},
      {"we use", {}},
      {"use,Acme", {}},  // a lead is followed by blanks
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_after(c.text, leads, 3), c.names) << c.text;
}

// What crashed the coach through std::regex: a lead followed by a call's worth of blanks. One pass
// answers it, however long.
TEST(NamesAfter, ALeadFollowedByHundredsOfThousandsOfBlanksIsOnePass) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "we use" + std::string(40000, '\f');
  EXPECT_TRUE(names_after(text, {"use"}, 3).empty());
  EXPECT_EQ(names_after(text + "Acme", {"use"}, 3), std::vector<std::string>{"Acme"});
}

}  // namespace
}  // namespace vocaro::services
