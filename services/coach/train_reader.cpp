// Trains the learnt reader from the corpus at build time and writes the two models as a C++ source.
//   vocaro-train-reader --out reader_model_data.cpp corpus/train/*.tsv
//   vocaro-train-reader --report corpus/train/*.tsv     (accuracy on the tuning rows, and author by author)
// Options: --c <cost> (liblinear's C, default 64).

#include <linear.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coach/reader_corpus.hpp"
#include "coach/reader_features.hpp"

namespace {

using vocaro::services::CorpusRow;
using vocaro::services::Feature;

struct Example {
  std::vector<feature_node> nodes;  // liblinear's form, ended by index -1
  std::string category, act;
  std::string author;
  bool hard = false;
  bool tuning = false;
};

Example example_of(const CorpusRow& row, const std::string& author, bool tuning) {
  Example e{{}, row.label, row.act, author, row.hard, tuning};
  for (const Feature& f : vocaro::services::turn_features(row.prospect, row.user_before)) {
    e.nodes.push_back({static_cast<int>(f.id), static_cast<double>(f.value)});
  }
  e.nodes.push_back({-1, 0});
  return e;
}

// Training works on a compact index of the features seen in at least two training rows: a feature seen once
// says more about that row than about the language, and the tables stay small.
struct Vocabulary {
  std::map<int, int> index;  // hashed id → 1..n
  std::vector<int> ids;      // n → hashed id (ids[0] unused)
};

template <class Use>
Vocabulary vocabulary_of(const std::vector<Example>& all, Use use) {
  std::map<int, int> rows;
  for (const auto& e : all) {
    if (!use(e)) continue;
    for (const auto& node : e.nodes) {
      if (node.index > 0) ++rows[node.index];
    }
  }
  Vocabulary v;
  v.ids.push_back(0);
  for (auto [id, count] : rows) {
    if (count < 2) continue;
    v.index[id] = static_cast<int>(v.ids.size());
    v.ids.push_back(id);
  }
  return v;
}

// The example's features in the compact index, rescaled to unit length over what is left.
std::vector<feature_node> compact(const Example& e, const Vocabulary& v) {
  std::vector<feature_node> out;
  for (const auto& node : e.nodes) {
    if (node.index <= 0) continue;
    auto it = v.index.find(node.index);
    if (it != v.index.end()) out.push_back({it->second, 1.0});
  }
  for (auto& node : out) node.value = 1.0 / std::sqrt(static_cast<double>(out.size()));
  out.push_back({-1, 0});
  return out;
}

struct Trained {
  model* m = nullptr;
  std::vector<std::string> labels;  // index = liblinear's label number
  std::vector<double> share;        // index = liblinear's label number: the class's share of the rows
  Trained() = default;
  Trained(const Trained&) = delete;
  Trained& operator=(const Trained&) = delete;
  ~Trained() {
    if (m) free_and_destroy_model(&m);
  }
};

// Trains one head on the examples `use` picks, with the label `label_of` gives.
template <class Use, class LabelOf>
void train_head(Trained& out, const std::vector<Example>& all, const Vocabulary& vocabulary, Use use, LabelOf label_of,
                double cost) {
  std::set<std::string> names;
  for (const auto& e : all) {
    if (use(e)) names.insert(label_of(e));
  }
  out.labels.assign(names.begin(), names.end());
  std::map<std::string, int> number;
  for (std::size_t i = 0; i < out.labels.size(); ++i) number[out.labels[i]] = static_cast<int>(i);
  std::vector<double> y;
  std::vector<std::vector<feature_node>> rows;
  for (const auto& e : all) {
    if (!use(e)) continue;
    y.push_back(number[label_of(e)]);
    rows.push_back(compact(e, vocabulary));
  }
  out.share.assign(out.labels.size(), 0.0);
  for (double label : y) out.share[static_cast<std::size_t>(label)] += 1.0 / static_cast<double>(y.size());
  std::vector<feature_node*> x;
  for (auto& r : rows) x.push_back(r.data());
  problem prob{};
  prob.l = static_cast<int>(y.size());
  prob.n = static_cast<int>(vocabulary.ids.size()) - 1;
  prob.y = y.data();
  prob.x = x.data();
  prob.bias = -1;
  parameter param{};
  param.solver_type = L2R_LR;  // probabilities, so the reader can weigh them
  param.eps = 0.01;
  param.C = cost;
  if (const char* problem_text = check_parameter(&prob, &param)) {
    std::fprintf(stderr, "train-reader: %s\n", problem_text);
    std::exit(1);
  }
  out.m = train(&prob, &param);
}

std::string predicted(const Trained& t, const Vocabulary& v, const Example& e) {
  const auto x = compact(e, v);
  const double label = predict(t.m, x.data());
  return t.labels.at(static_cast<std::size_t>(label));
}

void quiet(const char*) {}

void write_head(std::ofstream& out, const Trained& t, const Vocabulary& v, const char* name) {
  const int classes = get_nr_class(t.m);
  std::vector<int> label_numbers(static_cast<std::size_t>(classes));
  get_labels(t.m, label_numbers.data());
  // Features with any weight: those seen in training.
  std::vector<int> kept;
  const int n = get_nr_feature(t.m);
  for (int f = 1; f <= n; ++f) {
    for (int k = 0; k < classes; ++k) {
      if (get_decfun_coef(t.m, f, k) != 0) {
        kept.push_back(f);
        break;
      }
    }
  }
  out << "const char* const k" << name << "Labels[] = {";
  for (int k = 0; k < classes; ++k) out << (k ? ", " : "") << '"' << t.labels.at(label_numbers[k]) << '"';
  out << "};\nconst std::uint32_t k" << name << "Ids[] = {";
  for (std::size_t i = 0; i < kept.size(); ++i) out << (i == 0 ? "\n" : i % 16 ? "," : ",\n") << v.ids[kept[i]];
  out << "};\nconst float k" << name << "Weights[] = {";
  char buf[32];
  std::size_t count = 0;
  for (int f : kept) {
    for (int k = 0; k < classes; ++k) {
      std::snprintf(buf, sizeof buf, "%#.5g", get_decfun_coef(t.m, f, k));
      out << (count == 0 ? "\n" : count % 12 ? "," : ",\n") << buf << 'f';
      ++count;
    }
  }
  out << "};\nconst float k" << name << "Bias[] = {";
  for (int k = 0; k < classes; ++k) out << (k ? ", " : "") << "0.0f";
  out << "};\nconst float k" << name << "Prior[] = {";
  for (int k = 0; k < classes; ++k) {
    std::snprintf(buf, sizeof buf, "%#.5g", t.share.at(static_cast<std::size_t>(label_numbers[k])));
    out << (k ? ", " : "") << buf << 'f';
  }
  out << "};\n";
  std::fprintf(stderr, "train-reader: %s: %d classes, %zu features\n", name, classes, kept.size());
}

}  // namespace

int main(int argc, char** argv) {
  set_print_string_function(quiet);
  std::string out_path;
  bool report = false;
  double cost = 64;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (a == "--report") {
      report = true;
    } else if (a == "--c" && i + 1 < argc) {
      cost = std::stod(argv[++i]);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() || (out_path.empty() && !report)) {
    std::fprintf(stderr, "usage: vocaro-train-reader (--out FILE.cpp | --report) [--c COST] CORPUS.tsv...\n");
    return 2;
  }
  std::vector<Example> all;
  for (const auto& file : files) {
    auto rows = vocaro::services::read_corpus_file(file);
    if (!rows) {
      std::fprintf(stderr, "train-reader: %s\n", rows.error().c_str());
      return 1;
    }
    for (std::size_t i = 0; i < rows->size(); ++i) {
      all.push_back(example_of((*rows)[i], file, vocaro::services::is_tuning_row(i)));
    }
  }
  auto category = [](const Example& e) { return e.category; };
  auto act = [](const Example& e) { return e.act; };

  if (report) {
    auto score = [&](const char* what, auto use_train, auto use_test) {
      Trained c, a;
      const Vocabulary v = vocabulary_of(all, use_train);
      train_head(c, all, v, use_train, category, cost);
      train_head(a, all, v, use_train, act, cost);
      int n = 0, right = 0, hard = 0, hard_right = 0, act_right = 0;
      for (const auto& e : all) {
        if (!use_test(e)) continue;
        ++n;
        const bool ok = predicted(c, v, e) == e.category;
        right += ok;
        act_right += predicted(a, v, e) == e.act;
        if (e.hard) {
          ++hard;
          hard_right += ok;
        }
      }
      std::printf("%-40s n=%4d concern %5.1f %%  hard %5.1f %% (n=%d)  act %5.1f %%\n", what, n,
                  100.0 * right / std::max(n, 1), 100.0 * hard_right / std::max(hard, 1), hard,
                  100.0 * act_right / std::max(n, 1));
    };
    score(
        "tuning rows", [](const Example& e) { return !e.tuning; }, [](const Example& e) { return e.tuning; });
    std::set<std::string> authors;
    for (const auto& e : all) authors.insert(e.author);
    for (const auto& who : authors) {
      score(("unseen author " + who).c_str(), [&](const Example& e) { return e.author != who && !e.tuning; },
            [&](const Example& e) { return e.author == who; });
    }
    return 0;
  }

  Trained c, a;
  auto training = [](const Example& e) { return !e.tuning; };
  const Vocabulary v = vocabulary_of(all, training);
  train_head(c, all, v, training, category, cost);
  train_head(a, all, v, training, act, cost);
  std::ofstream out(out_path + ".tmp");
  out << "// Generated by vocaro-train-reader from the reader's corpus; do not edit.\n"
         "#include \"coach/reader_model.hpp\"\n\n#include <iterator>\n\nnamespace vocaro::services {\nnamespace {\n";
  write_head(out, c, v, "Category");
  write_head(out, a, v, "Act");
  out << "}  // namespace\n\n"
         "const LearntHead& learnt_category_head() {\n"
         "  static const LearntHead head{kCategoryLabels, std::size(kCategoryLabels), kCategoryIds,\n"
         "                               std::size(kCategoryIds), kCategoryWeights, kCategoryBias, kCategoryPrior};\n"
         "  return head;\n}\n\n"
         "const LearntHead& learnt_act_head() {\n"
         "  static const LearntHead head{kActLabels, std::size(kActLabels), kActIds, std::size(kActIds),\n"
         "                               kActWeights, kActBias, kActPrior};\n"
         "  return head;\n}\n\n"
         "}  // namespace vocaro::services\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "train-reader: cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::rename((out_path + ".tmp").c_str(), out_path.c_str());
  return 0;
}
