#pragma once
// The reader's corpus: labelled prospect turns, one a line, tab-separated with the header
// `label	act	hard	user_before	prospect`. Read by the build-time trainer and by the evaluation. Any
// thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace vocaro::services {

struct CorpusRow {
  std::string label;  // a concern category's text: "none", "price", "brush-off", …
  std::string act;    // "objection", "question:price", "agree", "book", "interest", "pain", "answer", "smalltalk"
  bool hard = false;  // negation, contrast, sarcasm, two concerns, a ramble
  std::string user_before;
  std::string prospect;
  std::string source;  // "file:line", for reports
};

// Parses one file's text; `name` is used in errors and in each row's `source`.
Expected<std::vector<CorpusRow>> parse_corpus(std::string_view text, std::string_view name);
Expected<std::vector<CorpusRow>> read_corpus_file(const std::string& path);

// Every eighth row of each training file is kept out of the model, for tuning the reader.
bool is_tuning_row(std::size_t row_index);

}  // namespace vocaro::services
