/*
 * Turns tab-separated corpus text into rows, dropping the first line and blank ones and stopping
 * at the first malformed line, so a caller gets either a full set of rows or one error naming the
 * place. The file reader loads the whole file and passes its path on as the name that marks rows
 * and errors.
 */
#include "coach/reader_corpus.hpp"

#include <fstream>
#include <sstream>

#include "coach/text_util.hpp"

namespace vocaro::services {

Expected<std::vector<CorpusRow>> parse_corpus(std::string_view text, std::string_view name) {
  std::vector<CorpusRow> rows;
  std::size_t line_no = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_no == 1 || trim(line).empty()) continue;  // the header
    std::vector<std::string> cells;
    for (std::size_t at = 0;;) {
      // A tab at the end of a line still yields a last, empty cell, so the count check below sees
      // every separator.
      auto tab = line.find('\t', at);
      cells.emplace_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    const std::string where = std::string(name) + ":" + std::to_string(line_no);
    if (cells.size() != 5)
      return fail(where + ": expected 5 tab-separated cells, found " + std::to_string(cells.size()));
    if (trim(cells[4]).empty()) return fail(where + ": the prospect's words are empty");
    rows.push_back({trim(cells[0]), trim(cells[1]), trim(cells[2]) == "1", trim(cells[3]), trim(cells[4]), where});
  }
  return rows;
}

Expected<std::vector<CorpusRow>> read_corpus_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse_corpus(text.str(), path);
}

// Picks the indexes 3, 11, 19 and so on.
bool is_tuning_row(std::size_t row_index) { return row_index % 8 == 3; }

}  // namespace vocaro::services
