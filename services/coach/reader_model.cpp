/*
 * Scores one turn against a linear head: it sums the weights of the features the head knows,
 * squashes each class's sum through a logistic, and returns the classes ranked with shares that
 * sum to 1.
 */
#include "coach/reader_model.hpp"

#include <algorithm>
#include <cmath>

namespace vocaro::services {

std::vector<LabelScore> classify(const LearntHead& head, const std::vector<Feature>& features, double flatten) {
  std::vector<double> score(head.bias, head.bias + head.classes);
  const std::uint32_t* ids_end = head.ids + head.features;
  const std::uint32_t* from = head.ids;
  // Both lists are sorted: one forward walk with a binary search for each next id.
  std::vector<const float*> rows;
  for (const Feature& f : features) {
    // The search resumes where the last one stopped, which holds only while the features come in
    // ascending id order.
    from = std::lower_bound(from, ids_end, f.id);
    if (from == ids_end) break;
    if (*from == f.id) rows.push_back(head.weights + static_cast<std::size_t>(from - head.ids) * head.classes);
  }
  // As in training: unit length over the features the model knows.
  const double value = rows.empty() ? 0.0 : 1.0 / std::sqrt(static_cast<double>(rows.size()));
  for (const float* row : rows) {
    for (std::size_t k = 0; k < head.classes; ++k) score[k] += static_cast<double>(row[k]) * value;
  }
  std::vector<LabelScore> out(head.classes);
  double total = 0;
  for (std::size_t k = 0; k < head.classes; ++k) {
    out[k] = {head.labels[k], 1.0 / (1.0 + std::exp(-score[k]))};
    // With flatten 1, 0.4 at prior 0.5 becomes 0.8 and 0.1 at prior 0.1 becomes 1.0, so the rarer
    // class moves ahead.
    if (flatten > 0 && head.prior[k] > 0) out[k].probability /= std::pow(head.prior[k], flatten);
    total += out[k].probability;
  }
  for (auto& s : out) s.probability = total > 0 ? s.probability / total : 0;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.probability > b.probability; });
  return out;
}

}  // namespace vocaro::services
