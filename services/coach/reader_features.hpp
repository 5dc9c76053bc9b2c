#pragma once
// The features the learnt reader sees in one prospect turn: word and character n-grams, words marked as
// negated, the clause a concern sits in (after "but", the end of a ramble), and what the user just said.
// Shared by the build-time trainer and the service, so both read a turn the same way. Any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vocaro::services {

// Feature ids are hashes of the feature's text in [1, kFeatureSpace]; liblinear counts from 1.
inline constexpr std::uint32_t kFeatureSpace = 1u << 20;

struct Feature {
  std::uint32_t id;
  float value;
};

// The features as texts ("w:expensive", "n:need", "f:busy", "u:minute", …), in the order found.
std::vector<std::string> turn_feature_texts(std::string_view prospect_text, std::string_view user_before);

// The same as ids: sorted, each id once, scaled to unit length.
std::vector<Feature> turn_features(std::string_view prospect_text, std::string_view user_before);

}  // namespace vocaro::services
