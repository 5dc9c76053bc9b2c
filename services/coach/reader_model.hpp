#pragma once
// The learnt reader: two linear models trained at build time from the corpus in services/coach/corpus
// (the trainer is train_reader.cpp), one for the concern a turn raises and one for what the turn does
// (asks the price, agrees, books, …). Immutable tables; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "coach/reader_features.hpp"

namespace vocaro::services {

// One model: a weight per (feature, class) for the features seen in training, sorted by id.
struct LearntHead {
  const char* const* labels;
  std::size_t classes;
  const std::uint32_t* ids;
  std::size_t features;
  const float* weights;  // features × classes, row by row
  const float* bias;     // classes
  const float* prior;    // classes: each class's share of the training rows
};

const LearntHead& learnt_category_head();
const LearntHead& learnt_act_head();

struct LabelScore {
  std::string_view label;
  double probability = 0;
};

// Each class's probability (one-vs-rest logistic, normalised to sum 1), best first. `flatten` evens out
// the classes' shares of the training rows: 0 keeps them, 1 reads as if every class had as many rows (the
// act corpus has far more objections than a call does).
std::vector<LabelScore> classify(const LearntHead& head, const std::vector<Feature>& features, double flatten = 0);

}  // namespace vocaro::services
