// list_calls over a history folder of realistic records (30 turns, 8 cues each), and the history index
// over 10,000 and 100,000 records of varied words: summaries and search through the commands, the
// reconcile at start, the index's size and the process's memory. Each index figure is printed at the end
// as a ratio to list_calls over the same folder, measured in the same run.
//   build/release/host/bench/history_bench [--benchmark_filter=...]
// The 100,000-record folder takes about 1 GB under the temporary folder while it runs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/history_commands.hpp"
#include "core/history_index.hpp"
#include "core/history_store.hpp"

namespace {

namespace fs = std::filesystem;

// The same text in every record, with only the id and times depending on n. That keeps the size
// steady for list_calls, which is measured here without an index; varied_record serves the search
// benchmarks.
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
  // The figures agree with each other: the end is 600,000 ms after the start, which is the 600
  // seconds of the duration. Calls start one minute apart, so each n has its own start time and
  // id.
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

// Saving the records happens before the timed loop, so only list() is measured. The folder is
// cleared first, since files left by an interrupted run would add to the count.
void BM_ListCalls(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  fs::path root = fs::temp_directory_path() / ("vocaro-bench-" + std::to_string(count));
  fs::remove_all(root);
  vocaro::HistoryStore store([&]() -> vocaro::Expected<fs::path> { return root; });
  for (int i = 0; i < count; ++i) (void)store.save(realistic_record(i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto listed = store.list();
    // The size is taken from the answer and passed to DoNotOptimize, so the listing has a visible
    // use; the last round's size becomes the answer_MB counter.
    bytes = listed->text.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["records"] = count;
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
  fs::remove_all(root);
}
// The iteration count is fixed because one pass over 10,000 files is slow enough to time on its
// own.
BENCHMARK(BM_ListCalls)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- The history index ------------------------------------------------------------------------------

// Words of a sales call, common ones drawn far more often than the rest (a Zipf-like draw), and trades
// that each appear in about one record in a hundred: a realistic mix of frequent and rare words.
const char* const kCommon[] = {
    "the",        "and",       "we",      "you",     "to",       "a",        "I",        "it",       "is",
    "that",       "for",       "of",      "on",      "our",      "this",     "with",     "so",       "can",
    "just",       "right",     "yeah",    "okay",    "really",   "time",     "week",     "next",     "call",
    "budget",     "price",     "quarter", "team",    "vendor",   "contract", "month",    "Thursday", "Friday",
    "Monday",     "meeting",   "quote",   "office",  "manager",  "owner",    "schedule", "busy",     "already",
    "working",    "honestly",  "sure",    "maybe",   "think",    "look",     "numbers",  "save",     "cost",
    "service",    "customers", "happy",   "problem", "switch",   "trial",    "demo",     "email",    "send",
    "details",    "later",     "board",   "approve", "decision", "partner",  "season",   "summer",   "winter",
    "spring",     "install",   "repair",  "invoice", "payment",  "monthly",  "yearly",   "discount", "offer",
    "interested", "not",       "now",     "when",    "how",      "much",     "what",     "does",     "include",
    "support",    "staff",     "hours",   "weekend", "location", "second",   "another",  "compare",  "competitor",
    "contract",   "renewal",   "expires"};
// A record draws one of these 99 entries and uses it throughout, which makes a trade's name a rare
// search word.
const char* const kTrades[] = {
    "roofer",        "plumber",      "electrician",     "landscaper",   "dentist",     "bakery",       "florist",
    "locksmith",     "caterer",      "chiropractor",    "veterinarian", "accountant",  "photographer", "upholsterer",
    "glazier",       "tiler",        "mason",           "welder",       "beekeeper",   "sommelier",    "optician",
    "pharmacist",    "tailor",       "cobbler",         "barber",       "jeweller",    "printer",      "framer",
    "piano",         "arborist",     "surveyor",        "notary",       "courier",     "kennel",       "tattoo",
    "brewery",       "winery",       "distillery",      "creamery",     "orchard",     "vineyard",     "marina",
    "campground",    "bowling",      "arcade",          "karaoke",      "pottery",     "climbing",     "skatepark",
    "laundromat",    "daycare",      "tutoring",        "driving",      "hearing",     "podiatrist",   "audiologist",
    "dermatologist", "orthodontist", "physiotherapist", "massage",      "yoga",        "pilates",      "boxing",
    "fencing",       "archery",      "falconry",        "taxidermy",    "bookbinding", "calligraphy",  "embroidery",
    "quilting",      "knitting",     "weaving",         "dyeing",       "tanning",     "saddlery",     "farrier",
    "blacksmith",    "cooper",       "wheelwright",     "thatcher",     "chimney",     "septic",       "gutter",
    "asphalt",       "paving",       "fencing",         "decking",      "sunroom",     "skylight",     "insulation",
    "drywall",       "plaster",      "stucco",          "siding",       "shutters",    "awnings",      "solar",
    "geothermal"};

// Joins `words` words with single spaces. The trade can stand only at position words / 2, with a
// chance of one in six, so a sentence names it at most once. The generator is advanced as words
// are drawn, so a changed draw here alters the rest of the record too.
std::string sentence(std::mt19937& rng, int words, const char* trade) {
  std::string out;
  for (int w = 0; w < words; ++w) {
    if (w) out += ' ';
    // Rank r is drawn with probability about 1/r over the common words.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // The power spreads u over 1 to 102, the size of the list, on a logarithmic scale. With u = 0
    // it gives 1, index 0, "the"; with u = 0.5 it gives about 10.1, cut to 10, index 9, "that". So
    // half the draws fall on roughly the first ten words.
    const auto rank = static_cast<std::size_t>(std::pow(static_cast<double>(std::size(kCommon)), u)) - 1;
    // The min keeps the index inside the list should rounding bring the power up to the full size.
    // The second rng() is drawn only at the middle word, as && stops early elsewhere.
    out += (w == words / 2 && rng() % 6 == 0) ? trade : kCommon[std::min(rank, std::size(kCommon) - 1)];
  }
  return out;
}

// About the size of the record above (30 turns, 8 cues, ~8 KB), its words varied.
vocaro::Json varied_record(int n) {
  using vocaro::Json;
  // Seeded from n alone, so the same n yields the same record in every run. BM_Reconcile relies on
  // this to rebuild a record already in the folder and change just its note. The unsigned product
  // wraps, which is well defined.
  std::mt19937 rng(static_cast<unsigned>(n) * 2654435761u);
  const char* trade = kTrades[rng() % std::size(kTrades)];
  const std::int64_t started = 1700000000000LL + n * 60000LL;
  Json turns = Json::array();
  for (int t = 0; t < 30; ++t) {
    // Each turn has 14 to 33 words, about 23 on average, to come near the length of the fixed text
    // above.
    turns.push_back({{"id", "t" + std::to_string(t)},
                     {"speaker", t % 2 ? "prospect" : "user"},
                     {"text", sentence(rng, 14 + static_cast<int>(rng() % 20), trade)},
                     {"at", t * 9000}});
  }
  Json cues = Json::array();
  Json trail = Json::array();
  for (int c = 0; c < 8; ++c) {
    // With 30 turns, 16 cue texts and one note, a record has 47 chances of one in six to name its
    // trade: about eight mentions, besides the business name, which has it every time.
    cues.push_back({{"trigger", sentence(rng, 8, trade)}, {"line", sentence(rng, 18, trade)}, {"technique", "Label"}});
    trail.push_back({{"at", c * 30000},
                     {"concernLevel", "medium"},
                     {"stage", "objection"},
                     {"concern", rng() % 2 ? "price" : "timing"}});
  }
  // The id holds both the start time and n, as in call-1700000000000-0, and also names the file.
  return {{"id", "call-" + std::to_string(started) + "-" + std::to_string(n)},
          {"startedAt", started},
          {"durationSec", 300 + static_cast<int>(rng() % 600)},
          {"prospect", "Maya"},
          {"business", std::string("Acme ") + trade},
          {"outcome", rng() % 3 ? "follow_up" : "booked"},
          {"note", sentence(rng, 10, trade)},
          {"talkRatio", {{"prospect", 53}, {"user", 47}}},
          {"sentiment", "medium"},
          {"coachLatencyMs", {{"median", 640}, {"p90", 1200}}},
          {"turns", turns},
          {"cues", cues},
          {"sentimentTrail", trail},
          {"version", 1}};
}

// Reads a field of this process's status in kB. For a line such as "VmRSS:   20480 kB", strtol
// skips the blanks after the label and stops at the unit, giving 20480. Pass the colon with the
// name, since the number is parsed right after it. A field that is not found gives 0.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// One folder of `count` varied records with its index built, kept for the whole run.
struct IndexedFolder {
  fs::path root;
  std::unique_ptr<vocaro::HistoryStore> store;
  std::unique_ptr<vocaro::HistoryIndex> index;
  vocaro::Bridge bridge;
  double build_ms = 0;
  std::uintmax_t index_bytes = 0;
  std::uintmax_t folder_bytes = 0;

  // The order matters: the records are all on disk before the index is first opened, so that
  // build_ms covers indexing the whole folder, and the commands are registered only once there is
  // an index to give them.
  explicit IndexedFolder(int count)
      : root(fs::temp_directory_path() / ("vocaro-index-bench-" + std::to_string(count))) {
    fs::remove_all(root);
    fs::create_directories(root / "history");
    // Written as the store writes them, without its flush per file: 100,000 flushes are not the point.
    for (int i = 0; i < count; ++i) {
      vocaro::Json r = varied_record(i);
      const std::string bytes = vocaro::serialize_record(r);
      folder_bytes += bytes.size();
      // The temporary stream closes at the end of the statement, so each file is complete before
      // the next one is written.
      std::ofstream(root / "history" / (r["id"].get<std::string>() + ".json"), std::ios::binary) << bytes;
    }
    store = std::make_unique<vocaro::HistoryStore>([this]() -> vocaro::Expected<fs::path> { return root; });
    const auto start = std::chrono::steady_clock::now();
    open();
    build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    vocaro::register_history_index_commands(bridge, *store, *index);
    index_bytes = 0;
    // The index may still hold part of its data in the write-ahead log beside it, so both files
    // count. A file that is not there sets the error code and adds nothing.
    for (const char* suffix : {"", "-wal"}) {
      std::error_code ec;
      fs::path p = vocaro::HistoryIndex::file_for(root);
      p += suffix;
      const auto size = fs::file_size(p, ec);
      if (!ec) index_bytes += size;
    }
  }
  ~IndexedFolder() {
    // The index is closed before its folder is deleted, so it is not working on files that are
    // being removed.
    index.reset();
    fs::remove_all(root);
  }
  // A host start: answers when the first reconcile is done.
  vocaro::ReconcileStats open() {
    // The old index goes first, so two never have the same file open.
    index.reset();
    std::promise<vocaro::ReconcileStats> started;
    // The callback refers to the promise on this stack frame; waiting on the future keeps the
    // frame alive until the callback has run. It may fire once per index, as a promise takes a
    // single value.
    index = std::make_unique<vocaro::HistoryIndex>([this]() -> vocaro::Expected<fs::path> { return root; },
                                                   [](std::function<void()> fn) { fn(); },
                                                   [&](vocaro::ReconcileStats s) { started.set_value(s); });
    return started.get_future().get();
  }
  // Turns the bridge's callback into a plain blocking call, so the timed loops include the whole
  // way to the answer. The wait also keeps `args` and the promise alive until then.
  vocaro::CommandResult invoke(std::string_view name, const vocaro::Json& args) {
    std::promise<vocaro::CommandResult> done;
    bridge.invoke(name, args, [&](vocaro::CommandResult r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }
};

// Built on first use and shared by the benchmarks of the same size, which call this before their
// timed loop, so the build is not in their figures. The folders are held by pointer because their
// callbacks capture `this` and need a fixed address. They are deleted at exit, so both sizes can
// be on disk together.
IndexedFolder& folder(int count) {
  static std::map<int, std::unique_ptr<IndexedFolder>> folders;
  auto& f = folders[count];
  if (!f) f = std::make_unique<IndexedFolder>(count);
  return *f;
}

// The reference: list_calls over the same folder.
void BM_ListCallsVaried(benchmark::State& state) {
  auto& f = folder(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto listed = f.store->list();
    bytes = listed->text.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

// Also reports the figures of the folder itself. Build time and sizes were taken once, when the
// folder was made, and are not affected by the iterations.
void BM_Summaries(benchmark::State& state) {
  auto& f = folder(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = f.invoke("list_call_summaries", vocaro::Json::object());
    if (!r) state.SkipWithError(r.error().c_str());
    bytes = r->text.size();
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["first_build_s"] = f.build_ms / 1000;
  state.counters["index_MB"] = static_cast<double>(f.index_bytes) / 1e6;
  state.counters["records_MB"] = static_cast<double>(f.folder_bytes) / 1e6;
  // The status fields are in kB, so dividing by 1024 gives binary megabytes, while the sizes above
  // are divided by 1e6.
  state.counters["rss_MB"] = static_cast<double>(status_kb("VmRSS:")) / 1024;
  // The peak covers the process since its start, including the making of the records and any
  // benchmark run before this one; run it alone with the filter for its own peak.
  state.counters["peak_rss_MB"] = static_cast<double>(status_kb("VmHWM:")) / 1024;
}

// Two words: a rare pair (a trade and a weekday, in about 1 % of calls), a pair common to most calls, and
// the rare pair while its last word is being typed.
void BM_Search(benchmark::State& state, const char* query) {
  auto& f = folder(static_cast<int>(state.range(0)));
  std::size_t results = 0;
  bool truncated = false;
  for (auto _ : state) {
    auto r = f.invoke("search_calls", vocaro::Json{{"query", query}});
    if (!r) state.SkipWithError(r.error().c_str());
    // The answer is parsed inside the timed loop, so its cost is part of the search figure.
    auto answer = vocaro::Json::parse(r->text);
    results = answer["results"].size();
    truncated = answer["truncated"];
  }
  state.counters["results"] = static_cast<double>(results);
  state.counters["truncated"] = truncated;
}

// A start after 100 of the folder's files changed while the app was closed.
void BM_Reconcile(benchmark::State& state) {
  auto& f = folder(static_cast<int>(state.range(0)));
  int round = 0;
  vocaro::ReconcileStats stats;
  for (auto _ : state) {
    state.PauseTiming();
    // The index is closed before the files change, so the changes are found by the reconcile at
    // the next open and not by a running index.
    f.index.reset();
    ++round;
    for (int i = 0; i < 100; ++i) {
      // The 97 spreads the changes over the folder: the records are 0, 97, 194 and so on up to
      // 9603, which lies within the 10,000 this benchmark is registered with. A smaller folder
      // would gain new files instead.
      vocaro::Json r = varied_record(i * 97);
      // The round number makes the text differ from the previous round's, so every round has 100
      // real changes.
      r["note"] = "changed while closed, round " + std::to_string(round);
      std::ofstream(f.root / "history" / (r["id"].get<std::string>() + ".json"), std::ios::binary)
          << vocaro::serialize_record(r);
    }
    state.ResumeTiming();
    // Only this call is timed: opening the index and waiting for its first reconcile.
    stats = f.open();
  }
  state.counters["changed"] = static_cast<double>(stats.changed);
  // The commands of later benchmarks use the new index.
  f.bridge = vocaro::Bridge();
  // The old commands were bound to an index that open() has since replaced, so a fresh bridge is
  // filled with commands for the current one.
  vocaro::register_history_index_commands(f.bridge, *f.store, *f.index);
}

// The sizes and iteration counts become part of the benchmark names, as in
// BM_Summaries/10000/iterations:5. RatioReporter looks results up by those exact names, so a
// change here needs the same change there.
BENCHMARK(BM_Summaries)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Search, rare_pair, "roofer thursday")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_Search, common_pair, "budget quarter")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);
// As typed, the last word still short: it is matched as a prefix.
BENCHMARK_CAPTURE(BM_Search, typing_1, "roofer t")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);
// Each letter narrows the prefix: among the common words "th" still begins "the", "that", "this",
// "think" and "Thursday".
BENCHMARK_CAPTURE(BM_Search, typing_2, "roofer th")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);
// Here "Thursday" is the only common word left.
BENCHMARK_CAPTURE(BM_Search, typing_3, "roofer thu")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Reconcile)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
// Registered last, so the reference times arrive after the figures compared with them; the ratios
// therefore wait for Finalize.
BENCHMARK(BM_ListCallsVaried)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints each index figure as a ratio to list_calls over the same folder.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Times are in each benchmark's own unit. The ones compared are all registered in
      // milliseconds, which makes the ratios and the printed "ms" hold. Runs that ended in an
      // error are left out, and so is their ratio.
      if (!run.error_occurred) ms_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const std::string& name, const std::string& reference) {
      auto a = ms_.find(name);
      auto b = ms_.find(reference);
      // With a filter on the command line one side may not have run; that line is then left out.
      if (a == ms_.end() || b == ms_.end()) return;
      // The ratio is index time over list time: 5 ms against 2000 ms prints 0.0025, so a smaller
      // number means a faster index.
      std::printf("%-52s %10.2f ms  %8.4f x %s (%.0f ms)\n", name.c_str(), a->second, a->second / b->second,
                  reference.c_str(), b->second);
    };
    std::printf("\nratios to list_calls over the same records, this run:\n");
    for (const char* n : {"10000", "100000"}) {
      const std::string ref = std::string("BM_ListCallsVaried/") + n + "/iterations:3";
      ratio(std::string("BM_Summaries/") + n + "/iterations:5", ref);
    }
    ratio("BM_Search/rare_pair/100000/iterations:20", "BM_ListCallsVaried/100000/iterations:3");
    ratio("BM_Search/common_pair/100000/iterations:20", "BM_ListCallsVaried/100000/iterations:3");
    for (const char* typing : {"typing_1", "typing_2", "typing_3"}) {
      ratio(std::string("BM_Search/") + typing + "/100000/iterations:20", "BM_ListCallsVaried/100000/iterations:3");
    }
    ratio("BM_Reconcile/10000/iterations:5", "BM_ListCallsVaried/10000/iterations:3");
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
