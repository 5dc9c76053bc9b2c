// list_calls over a history folder of realistic records (30 turns, 8 cues each).
//   build/release/host/bench/history_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/history_store.hpp"

namespace {

namespace fs = std::filesystem;

// Builds record n with its own id and start time, while turns and cues are the same in every
// record, so file size barely varies. For n = 2 the id is call-2 and the call runs from
// 1700000120000 to 1700000720000, which matches the 600 seconds in durationSec.
vocaro::Json realistic_record(int n) {
  using vocaro::Json;
  Json turns = Json::array();
  for (int t = 0; t < 30; ++t) {
    turns.push_back({{"id", "t" + std::to_string(t)},
                     {"speaker", t % 2 ? "prospect" : "user"},
                     {"text",
                      "Honestly we already work with another vendor and the budget for this quarter is spoken "
                      "for, so I am not sure this is the right time for us to look at it."},
                     {"at", 1700000000000LL + t * 9000}});
  }
  Json cues = Json::array();
  for (int c = 0; c < 8; ++c) {
    cues.push_back({{"text",
                     "That makes sense — most teams we help felt the same before they saw the numbers. "
                     "Would it hurt to compare on a quick call next week?"},
                    {"technique", "Feel-felt-found"},
                    {"concernLevel", "medium"},
                    {"stage", "objection"},
                    {"at", 1700000000000LL + c * 30000}});
  }
  // The JSON library turns a braced list of pairs into an object when each pair starts with a
  // string; any other element would make the whole list an array.
  return {{"id", "call-" + std::to_string(n)},
          {"startedAt", 1700000000000LL + n * 60000LL},
          {"endedAt", 1700000000000LL + n * 60000LL + 600000},
          {"durationSec", 600},
          {"outcome", "follow_up"},
          {"business", "Acme Dental"},
          {"contact", "Dr. Maya Chen"},
          {"note", "Call back Thursday after the board meeting."},
          {"talkRatio", 47},
          {"sentiment", "neutral"},
          {"turns", turns},
          {"cues", cues}};
}

void BM_ListCalls(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // The count is part of the name, so the two sizes use separate folders. Clearing it first keeps
  // files from an interrupted run out of the listing.
  fs::path root = fs::temp_directory_path() / ("vocaro-bench-" + std::to_string(count));
  fs::remove_all(root);
  // The lambda holds root by reference, so root has to be declared before the store and outlive
  // it.
  vocaro::HistoryStore store([&]() -> vocaro::Expected<fs::path> { return root; });
  for (int i = 0; i < count; ++i) (void)store.save(realistic_record(i));
  std::size_t bytes = 0;
  // Only this loop is timed; writing the records above is setup.
  for (auto _ : state) {
    auto listed = store.list();
    bytes = listed->text.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["records"] = count;
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
  fs::remove_all(root);
}
// A fixed iteration count stops the library from calling the function repeatedly to find one,
// which would write all the records again each time.
BENCHMARK(BM_ListCalls)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
