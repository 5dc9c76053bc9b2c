// The history index against the files it is derived from: summaries and search after random saves,
// deletions, hand edits and damage, while the host runs and while it is closed.
#include "core/history_index.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/bridge.hpp"
#include "core/export_file.hpp"
#include "core/history_commands.hpp"
#include "core/history_store.hpp"
#include "temp_dir.hpp"

namespace vocaro {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Answers are handed over on the worker thread itself: the test waits for them.
HistoryIndex::PostToMain run_here() {
  // Runs fn at once on the calling thread. Nothing here drains a main-thread queue, so an answer
  // queued for the test's own thread would leave it blocked in get() on a promise that is not
  // fulfilled.
  return [](std::function<void()> fn) { fn(); };
}

// Holds a store and an index over the same temporary data folder, tied together by the store's
// change callback. The helpers turn the index's callback answers into return values by waiting on
// a promise, so a test reads as a plain sequence of steps.
class HistoryIndexTest : public ::testing::Test {
 public:
  // Declaration order matters. data is built from tmp and dir from data, and destruction runs the
  // other way round: the index goes first, then the store, and the temporary folder last, when
  // neither of them is left to use it.
  test::TempDir tmp;
  fs::path data = tmp.path() / "ai.nimbrel.vocaro";
  fs::path dir = data / "history";
  HistoryStore store{[this]() -> Expected<fs::path> { return data; }};
  std::unique_ptr<HistoryIndex> index;

  void SetUp() override { open_index(); }

  // A new host start on the same folder.
  ReconcileStats open_index() {
    // The old index has to be gone before the new one is made. Assigning the result of make_unique
    // directly would construct the new index while the old one still existed on the same file.
    index.reset();
    std::promise<ReconcileStats> started;
    // The callback holds a reference to the local promise, which is valid because this function
    // does not return before get() has the stats. set_value throws when called a second time, so
    // the helper relies on one start report for each index.
    index = std::make_unique<HistoryIndex>([this]() -> Expected<fs::path> { return data; }, run_here(),
                                           [&](ReconcileStats s) { started.set_value(s); });
    // An empty id means the change is not tied to a single call, so the whole folder is compared
    // again; otherwise just that call is refreshed. The handler dereferences index, so between
    // close_index and open_index the tests change files directly and leave the store alone.
    store.on_change([this](std::string_view id) {
      if (id.empty()) {
        index->reconcile();
      } else {
        index->refresh(std::string(id));
      }
    });
    return started.get_future().get();
  }
  void close_index() { index.reset(); }

  // Waits for the answer and parses it. A failed answer is recorded with EXPECT, since ASSERT
  // cannot be used in a function that returns a value, and becomes an empty array so that the
  // caller can go on.
  Json summaries() {
    std::promise<CommandResult> done;
    index->summaries([&](CommandResult r) { done.set_value(std::move(r)); });
    auto r = done.get_future().get();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? Json::parse(r->text) : Json::array();
  }
  // Gives back the answer unparsed, for tests that look at the error themselves. The promise is
  // local, and waiting on it here keeps the reference in the callback valid.
  CommandResult search_raw(const std::string& query, int limit = kMaxSearchLimit) {
    std::promise<CommandResult> done;
    index->search(query, limit, [&](CommandResult r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }
  Json search(const std::string& query, int limit = kMaxSearchLimit) {
    auto r = search_raw(query, limit);
    EXPECT_TRUE(r.ok()) << query << ": " << r.error();
    return r.ok() ? Json::parse(r->text) : Json::object();
  }
  // Keeps the ids in the order of the answer, so a test can check which call comes first as well
  // as which calls are found. Callers that don't care about order put them in a set.
  std::vector<std::string> found_ids(const std::string& query) {
    std::vector<std::string> ids;
    const Json answer = search(query);
    for (const auto& r : answer.value("results", Json::array())) ids.push_back(r["id"]);
    return ids;
  }
  // A failed ASSERT leaves just this helper, not the test that called it, so the test goes on with
  // the failure recorded.
  void save(const Json& record) {
    auto r = store.save(record);
    ASSERT_TRUE(r.ok()) << r.error();
  }
};

// What a summary is, worked out from a record as list_calls gives it, member by member.
std::optional<Json> expected_summary(const Json& record) {
  // The index leaves out a record without a usable id, so nothing is expected for it. contains
  // comes before each lookup because operator[] on a const Json must not be given a missing key.
  if (!record.is_object() || !record.contains("id") || !record["id"].is_string() ||
      !is_valid_call_id(record["id"].get<std::string>())) {
    return std::nullopt;
  }
  Json s;
  // These nine members are present in every summary, as null when the record lacks them. The two
  // in the next loop work the other way: missing or null, they are left out altogether.
  for (const char* m :
       {"id", "startedAt", "durationSec", "prospect", "business", "outcome", "note", "talkRatio", "sentiment"}) {
    s[m] = record.contains(m) ? record[m] : Json();
  }
  for (const char* m : {"coachLatencyMs", "agreed"}) {
    if (record.contains(m) && !record[m].is_null()) s[m] = record[m];
  }
  // A member that is missing or is not an array counts as 0.
  s["turnCount"] = record.contains("turns") && record["turns"].is_array() ? record["turns"].size() : 0;
  s["cueCount"] = record.contains("cues") && record["cues"].is_array() ? record["cues"].size() : 0;
  Json concerns = Json::array();
  if (record.contains("sentimentTrail") && record["sentimentTrail"].is_array()) {
    for (const auto& p : record["sentimentTrail"]) {
      // Distinct concerns in the order they first appear: a trail of price, none, timing, price
      // gives ["price","timing"]. The linear search keeps that order, which a set would lose.
      if (p.is_object() && p.contains("concern") && p["concern"].is_string() &&
          std::find(concerns.begin(), concerns.end(), p["concern"]) == concerns.end()) {
        concerns.push_back(p["concern"]);
      }
    }
  }
  s["concerns"] = concerns;
  return s;
}

// The summaries list_calls implies: same order by start time (ties in any order), same members.
void expect_summaries_match_files(HistoryStore& store, const Json& got) {
  // The expected result is worked out from the store's own listing on each call, not from what the
  // test wrote, so it also holds after hand edits and damaged files.
  auto listed = store.list();
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<Json> want;
  for (const auto& record : Json::parse(listed->text)) {
    if (auto s = expected_summary(record)) want.push_back(*s);
  }
  // This has to stop the function on a mismatch: the loop below indexes got with positions taken
  // from want.
  ASSERT_EQ(got.size(), want.size()) << got.dump();
  std::vector<std::int64_t> got_keys, want_keys;
  std::multiset<std::string> got_set, want_set;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Two comparisons together allow ties in any order. The sequence of keys must be equal, which
    // fixes the order by time, while the full texts are compared as multisets, so two calls with
    // the same key may be swapped but neither may be missing or doubled.
    got_keys.push_back(listing_key(got[i]));
    want_keys.push_back(listing_key(want[i]));
    got_set.insert(got[i].dump());
    want_set.insert(want[i].dump());
  }
  EXPECT_EQ(got_keys, want_keys);
  EXPECT_EQ(got_set, want_set);
}

// A small vocabulary makes the records share words, so a search usually has several right answers.
// Two of the words carry accents, which takes text beyond ASCII through the index as well.
const char* const kWords[] = {"roofer",    "gutter",   "invoice", "Thursday", "pricing",  "crêpe",  "Zürich", "budget",
                              "warehouse", "plumbing", "renewal", "contract", "espresso", "ladder", "tiles"};

// Draws everything but the id from rng, so a fixed seed gives the same records on each run. The id
// comes from n alone: calling again with the same n makes a different record for the same call.
Json random_record(std::mt19937& rng, int n) {
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  auto sentence = [&] {
    std::string s;
    // Three to eleven words, since rng() % 9 gives 0 to 8.
    for (int i = 0, len = 3 + static_cast<int>(rng() % 9); i < len; ++i) s += (i ? " " : "") + word();
    return s;
  };
  Json turns = Json::array();
  for (int i = 0, count = static_cast<int>(rng() % 6); i < count; ++i) {
    turns.push_back({{"id", "t" + std::to_string(i)},
                     {"speaker", i % 2 ? "user" : "prospect"},
                     {"text", sentence()},
                     {"at", i * 1000}});
  }
  Json cues = Json::array();
  for (int i = 0, count = static_cast<int>(rng() % 3); i < count; ++i) {
    // The trigger gets a sentence of its own that expect_every_record_found does not count. If
    // triggers were searched, a call would turn up for a word that stands in its trigger alone,
    // and the sets would differ.
    cues.push_back({{"trigger", sentence()}, {"line", sentence()}});
  }
  Json trail = Json::array();
  for (int i = 0, count = static_cast<int>(rng() % 4); i < count; ++i) {
    Json p{{"at", i}, {"concernLevel", "low"}};
    // About half of the points carry no concern, and with two values to choose from repeats are
    // common, so both the skipping and the removal of duplicates get exercised.
    if (rng() % 2) p["concern"] = rng() % 2 ? "price" : "timing";
    trail.push_back(p);
  }
  Json r{{"id", "call-" + std::to_string(n)},
         {"startedAt", 1'700'000'000'000 + static_cast<std::int64_t>(rng() % 50) * 1000},
         {"durationSec", static_cast<int>(rng() % 900)},
         {"prospect", rng() % 3 ? Json(word()) : Json()},
         {"business", rng() % 3 ? Json(word() + " " + word()) : Json()},
         {"outcome", rng() % 2 ? "booked" : "follow_up"},
         {"note", rng() % 2 ? Json(sentence()) : Json()},
         {"talkRatio", Json{{"prospect", 40}, {"user", 60}}},
         {"sentiment", "low"},
         {"turns", turns},
         {"cues", cues},
         {"sentimentTrail", trail},
         {"version", 1}};
  if (rng() % 2) r["coachLatencyMs"] = Json{{"median", 420}, {"p90", 900}};
  // Thursday is also one of kWords. agreed is not among the searched texts, so a call with the
  // word here and nowhere else must not be found by it.
  if (rng() % 3 == 0) r["agreed"] = "Thursday at two";
  // talkRatio is one of the members a summary shows as null when it is missing, unlike
  // coachLatencyMs and agreed above.
  if (rng() % 5 == 0) r.erase("talkRatio");
  return r;
}

// Every word of a record's searchable text finds it.
void expect_every_record_found(HistoryIndexTest& t, HistoryStore& store) {
  // Builds a word list by splitting the searchable texts of the listed records, then asks the
  // index for each word and compares the two sets of ids. Cue triggers, agreed and the other
  // members are left out on purpose, as search does not cover them.
  auto listed = store.list();
  ASSERT_TRUE(listed.ok());
  std::map<std::string, std::set<std::string>> by_word;
  for (const auto& r : Json::parse(listed->text)) {
    // A record without a valid id has no summary and cannot be named in a result, so its words are
    // not expected to lead to it.
    if (!expected_summary(r)) continue;
    // Splits on single spaces and skips empty pieces: in "a  b" the second space is found at the
    // start position itself, so nothing is added for it. Null members, such as a missing prospect,
    // add nothing.
    auto add_words = [&](const Json& text) {
      if (!text.is_string()) return;
      std::string s = text;
      std::size_t from = 0;
      while (from < s.size()) {
        auto to = s.find(' ', from);
        if (to == std::string::npos) to = s.size();
        if (to > from) by_word[s.substr(from, to - from)].insert(r["id"].get<std::string>());
        from = to + 1;
      }
    };
    for (const char* m : {"note", "prospect", "business"}) add_words(r.value(m, Json()));
    for (const auto& turn : r.value("turns", Json::array())) add_words(turn.value("text", Json()));
    for (const auto& cue : r.value("cues", Json::array())) add_words(cue.value("line", Json()));
  }
  for (const auto& [word, ids] : by_word) {
    // The quotes ask for the whole word. Unquoted words also match as beginnings, as "gutter guy"
    // finds "Guys" in a test below, and a hand edit can leave a word like "gutterxxx" that must
    // not count as "gutter".
    auto found = t.found_ids("\"" + word + "\"");
    std::set<std::string> got(found.begin(), found.end());
    // Equality checks both directions: a call missing from the answer fails, and so does one that
    // is still found by a word its file no longer holds.
    EXPECT_EQ(got, ids) << word;
  }
}

TEST_F(HistoryIndexTest, SummariesAndSearchFollowTheFilesThroughRandomChanges) {
  // A fixed seed repeats the same sequence of changes on each run, so a failure can be reproduced.
  std::mt19937 rng(42);
  int next = 0;
  std::vector<std::string> ids;
  // Must not be called while ids is empty, as the remainder by zero would be undefined.
  auto random_id = [&] { return ids[rng() % ids.size()]; };
  for (int round = 0; round < 6; ++round) {
    const bool closed = round % 2 == 1;  // odd rounds change the folder while the host is not running
    if (closed) close_index();
    for (int step = 0; step < 25; ++step) {
      const int what = static_cast<int>(rng() % 10);
      // Stores a record the way the state of the host allows: through the store while the index is
      // open, which tells the index, or straight into the folder while it is closed, which leaves
      // the change for the next start to find.
      auto put = [&](const Json& r) {
        if (closed) {
          write_file(dir / (r["id"].get<std::string>() + ".json"), serialize_record(r));
        } else {
          save(r);
        }
        // Each id is kept once, so a call saved many times is no more likely to be picked than
        // another.
        if (std::find(ids.begin(), ids.end(), r["id"]) == ids.end()) ids.push_back(r["id"]);
      };
      // An empty list forces an addition. The branches below pick from ids or take a remainder by
      // next, and both need at least one record to have been made.
      if (ids.empty() || what < 5) {
        put(random_record(rng, next++));
      } else if (what == 5) {
        const std::string id = random_id();
        if (closed) {
          fs::remove(dir / (id + ".json"));
        } else {
          ASSERT_TRUE(store.remove(id).ok());
        }
        std::erase(ids, id);
      } else if (what == 6) {
        // A hand edit: a new note, and a size that differs, so a time in the same tick cannot hide it.
        const std::string id = random_id();
        // Parsing without exceptions, because an earlier step may have cut this file short. In
        // that case a new record is made for the same call: substr(5) drops "call-", so "call-12"
        // gives 12.
        Json r = Json::parse(test::read_file(dir / (id + ".json")), nullptr, false);
        if (r.is_discarded()) r = random_record(rng, std::stoi(id.substr(5)));
        r["note"] = "edited by hand " + std::string(kWords[rng() % std::size(kWords)]) + std::string(rng() % 7, 'x');
        // Written past the store in open rounds too, so no change callback reports it and the
        // index has to notice the edit by itself.
        write_file(dir / (id + ".json"), r.dump(2));
      } else if (what == 7) {
        // The id stays in ids although its file no longer parses, so later steps can still delete
        // it, edit it or save over it.
        write_file(dir / (random_id() + ".json"), "{\"id\": \"cut short");
      } else if (what == 8) {
        // Not a record a summary can name: list_calls still lists it, the summaries leave it out.
        write_file(dir / ("odd-" + std::to_string(next++) + ".json"),
                   rng() % 2 ? R"({"id":"has.dot","startedAt":5})" : R"([1,2,3])");
      } else {
        // A record saved again under an id it had before, live or deleted.
        put(random_record(rng, static_cast<int>(rng() % next)));
      }
    }
    if (closed) {
      // An intact index file has to be brought up to date at the start, not thrown away: a rebuild
      // would also give right answers and so hide a broken reconcile.
      auto stats = open_index();
      EXPECT_FALSE(stats.rebuilt);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    // The summaries are asked for before the searches. Hand edits in an open round came without a
    // callback, and the searches are not made to discover them on their own.
    expect_summaries_match_files(store, summaries());
    expect_every_record_found(*this, store);
  }
}

TEST_F(HistoryIndexTest, ReconcileCountsWhatChangedWhileClosed) {
  // Ids c0 to c4, with start times 0 to 4.
  for (int i = 0; i < 5; ++i) save({{"id", "c" + std::to_string(i)}, {"startedAt", i}});
  (void)summaries();  // the saves are in the index before it closes
  close_index();
  write_file(dir / "c0.json", R"({"id":"c0","startedAt":0,"note":"changed while closed"})");
  fs::remove(dir / "c1.json");
  write_file(dir / "c9.json", R"({"id":"c9","startedAt":9})");
  write_file(dir / "c2.json", "not json");
  auto stats = open_index();
  // Five files are left: c0, c2, c3, c4 and c9. c9 is added, c1 removed, and c0 and c2 changed. c2
  // no longer parses, so it counts as changed and as skipped too.
  EXPECT_EQ(stats.files, 5u);
  EXPECT_EQ(stats.added, 1u);
  EXPECT_EQ(stats.changed, 2u);
  EXPECT_EQ(stats.removed, 1u);
  EXPECT_EQ(stats.skipped, 1u);
  EXPECT_FALSE(stats.rebuilt);
  EXPECT_EQ(found_ids("closed"), std::vector<std::string>{"c0"});
  expect_summaries_match_files(store, summaries());
}

TEST_F(HistoryIndexTest, ClosingDuringALongFirstBuildKeepsAConsistentIndex) {
  // The 4000 files are written with no index open, so the first index made below finds them all at
  // once and has a long build to do.
  close_index();
  fs::create_directories(dir);
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; ++i)
    write_file(dir / ("call-" + std::to_string(i) + ".json"), serialize_record(random_record(rng, i)));
  // Started and closed again and again, at different points of the build.
  for (int round = 0; round < 6; ++round) {
    // Destroyed at the end of each pass, after 0, 40, 80 and up to 200 milliseconds, so that the
    // destructor meets the build at different stages. No start report is asked for, as the build
    // may not get that far.
    HistoryIndex cut([this]() -> Expected<fs::path> { return data; }, run_here());
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 40));
  }
  auto stats = open_index();
  // Not an exact number: the interrupted runs may already have stored part of the records, and
  // what they kept is not added again. The comparison below checks that the final content is
  // complete.
  EXPECT_LE(stats.added, 4000u);
  expect_summaries_match_files(store, summaries());
  // With fifteen words spread over 4000 records, the first one stands in more calls than one
  // answer may hold, so the answer has to say that it was cut.
  EXPECT_EQ(search("\"" + std::string(kWords[0]) + "\"", kMaxSearchLimit)["truncated"], true);
}

TEST_F(HistoryIndexTest, AMissingOrDamagedIndexFileIsRebuiltFromTheRecords) {
  for (int i = 0; i < 30; ++i) save({{"id", "c" + std::to_string(i)}, {"startedAt", i}, {"note", "gutter job"}});
  const fs::path file = HistoryIndex::file_for(data);
  // Each way to spoil the index file is a function run while the index is closed. They capture
  // file by reference, which is fine as they are called within this test.
  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"deleted", [&] { fs::remove(file); }},
      {"garbage", [&] { write_file(file, std::string(8192, 'z')); }},
      {"cut in half", [&] { fs::resize_file(file, fs::file_size(file) / 2); }},
      {"empty", [&] { write_file(file, ""); }},
      {"another program's database",
       [&] {
         // A valid SQLite file with tables of its own: not an index to read.
         fs::remove(file);
         sqlite3* db = nullptr;
         // Inside the lambda a failed ASSERT leaves the lambda alone; the checks after the damage
         // still run.
         ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
         EXPECT_EQ(
             sqlite3_exec(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES('mine')", nullptr, nullptr, nullptr),
             SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closed before the damage, so the file is changed between two runs and not under an open
    // connection. Each pass starts from the index that the pass before rebuilt.
    close_index();
    c.damage();
    auto stats = open_index();
    // Losing the index file must cost no data: the file is made anew on disk, not in memory, and
    // all 30 records are read from their own files again.
    EXPECT_TRUE(stats.rebuilt);
    EXPECT_FALSE(stats.in_memory);
    EXPECT_EQ(stats.added, 30u);
    EXPECT_EQ(summaries().size(), 30u);
    EXPECT_EQ(found_ids("gutter").size(), 30u);
#ifndef _WIN32
    // The rebuilt file must again be readable and writable by its owner alone, mode 0600. Windows
    // has no such owner and group bits, so the check is left out there.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  }
}

TEST_F(HistoryIndexTest, WhileAnotherProgramLocksTheIndexSummariesComeFromTheFiles) {
  // Followed by a summaries call, so c1 is in the index with its old note before the lock is
  // taken. Answering from the index alone would then show outdated text.
  save({{"id", "c1"}, {"startedAt", 1}, {"note", "gutter job"}});
  (void)summaries();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(HistoryIndex::file_for(data).string().c_str(), &other), SQLITE_OK);
  // An exclusive transaction keeps other connections from writing for as long as it is open, so
  // the index cannot store the changes made below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Saved, changed and added while the lock is held: the index cannot take them in.
  save({{"id", "c2"}, {"startedAt", 2}, {"note", "ladder"}});
  write_file(dir / "c1.json", R"({"id":"c1","startedAt":1,"note":"edited meanwhile"})");
  write_file(dir / "c3.json", R"({"id":"c3","startedAt":3})");
  expect_summaries_match_files(store, summaries());
  // c3 has the latest start time and reached the folder without the store, so seeing it first
  // shows that the files themselves were read.
  EXPECT_EQ(summaries()[0]["id"], "c3");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Once it lets go, the index catches up with everything.
  expect_summaries_match_files(store, summaries());
  EXPECT_EQ(found_ids("ladder"), std::vector<std::string>{"c2"});
  EXPECT_EQ(found_ids("meanwhile"), std::vector<std::string>{"c1"});
}

TEST_F(HistoryIndexTest, AnIndexFileThatCannotBeOpenedIsKeptInMemoryForTheRun) {
  save({{"id", "c1"}, {"startedAt", 1}, {"note", "gutter job"}});
  // Closed first, because the file is about to be replaced by a folder of the same name.
  close_index();
  fs::remove(HistoryIndex::file_for(data));
  fs::create_directory(HistoryIndex::file_for(data));  // in the way: no file can be made there
  auto stats = open_index();
  EXPECT_TRUE(stats.in_memory);
  EXPECT_EQ(found_ids("gutter"), std::vector<std::string>{"c1"});
  // Goes through the change callback as usual: an index kept in memory has to take in later saves
  // just like one on disk.
  save({{"id", "c2"}, {"startedAt", 2}, {"note", "gutter again"}});
  EXPECT_EQ(summaries().size(), 2u);
  EXPECT_EQ(found_ids("again"), std::vector<std::string>{"c2"});
}

TEST(HistoryIndexFolder, AFolderThatCannotBeMadeFailsTheListingAsListCallsDoes) {
  test::TempDir tmp;
  // A regular file takes the place of the data folder, so the history folder below it cannot be
  // created.
  write_file(tmp.path() / "data", "a file where the data folder should be");
  auto resolver = [&]() -> Expected<fs::path> { return tmp.path() / "data"; };
  HistoryIndex index(resolver, run_here());
  std::promise<CommandResult> done;
  index.summaries([&](CommandResult r) { done.set_value(std::move(r)); });
  auto got = done.get_future().get();
  ASSERT_FALSE(got.ok());
  auto listed = HistoryStore(resolver).list();
  ASSERT_FALSE(listed.ok());
  // Both paths must fail with the same words, so that a caller sees no difference between the
  // index and the store's own listing.
  EXPECT_EQ(got.error(), listed.error());
  EXPECT_TRUE(got.error().starts_with("couldn't create history dir: ")) << got.error();

  // The step before: here the folder cannot even be named. The resolver's own message has to come
  // through, after a prefix that says what was being attempted.
  HistoryIndex unresolved([]() -> Expected<fs::path> { return fail("neither XDG_DATA_HOME nor HOME is set"); },
                          run_here());
  std::promise<CommandResult> none;
  unresolved.summaries([&](CommandResult r) { none.set_value(std::move(r)); });
  EXPECT_EQ(none.get_future().get().error(), "couldn't resolve app data dir: neither XDG_DATA_HOME nor HOME is set");
}

TEST_F(HistoryIndexTest, SkipsRecordsAsListCallsDoesAndThoseWithoutAValidId) {
  write_file(dir / "good.json", R"({"id":"good","startedAt":3,"note":"fine"})");
  write_file(dir / "dotted.json", R"({"id":"has.dot","startedAt":2,"note":"fine"})");
  write_file(dir / "numbered.json", R"({"id":42,"startedAt":1,"note":"fine"})");
  write_file(dir / "list.json", R"(["fine"])");
  // 300 nested arrays make this well-formed JSON with a valid id, yet it is expected to be left
  // out because of its depth.
  write_file(dir / "deep.json",
             R"({"id":"deep","note":"fine","x":)" + std::string(300, '[') + std::string(300, ']') + "}");
  // The byte E9 is é in Latin-1, but standing alone before a quote it is not valid UTF-8, so the
  // text does not parse.
  write_file(dir / "latin1.json", "{\"id\":\"latin1\",\"note\":\"fine \xE9\"}");
  // The id is valid and the content parses; the capital letters in the extension are what keeps
  // the file out.
  write_file(dir / "UPPER.JSON", R"({"id":"UPPER","note":"fine"})");
  fs::create_directory(dir / "folder.json");
  (void)open_index();
  Json got = summaries();
  // One call remains of the eight entries. deep, latin1 and UPPER have valid ids, so the
  // comparison with the listing at the end also requires the store to skip them; the dotted and
  // the numeric id are filtered out by expected_summary.
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0]["id"], "good");
  EXPECT_EQ(found_ids("fine"), std::vector<std::string>{"good"});
  expect_summaries_match_files(store, got);
}

TEST_F(HistoryIndexTest, OrdersAsListCallsDoesWhateverTheStartTime) {
  // Pasted into the JSON as they stand, so they cover integers, a fraction, a string and a number
  // too large for a signed 64-bit integer. The first two differ by one and would round to the same
  // double, so their order survives only in integer arithmetic.
  const char* started[] = {
      "9000000000000000000", "8999999999999999999",  "-9000000000000000000", "1700000000000", "-1", "0", "1.5",
      "\"yesterday\"",       "18446744073709551615", "4398046511104"};
  int n = 0;
  for (const char* at : started) {
    write_file(dir / ("c" + std::to_string(n) + ".json"),
               R"({"id":"c)" + std::to_string(n) + R"(","note":"tiles","startedAt":)" + at + "}");
    ++n;
  }
  (void)open_index();
  expect_summaries_match_files(store, summaries());
  // Search walks the same order: the first result is the newest call.
  EXPECT_EQ(found_ids("tiles").front(), "c0");
}

TEST_F(HistoryIndexTest, SummaryCarriesTheListedMembersCountsAndConcerns) {
  // Has every member a summary can carry, plus version, which must not appear in it. The trail
  // repeats price and has a point without a concern.
  save(Json::parse(R"({"id":"a","startedAt":1700000000000,"durationSec":65,"prospect":"Maria","business":"Bella Napoli",
    "outcome":"booked","note":"call back","talkRatio":{"prospect":55,"user":45},"sentiment":"medium",
    "coachLatencyMs":{"median":300},"agreed":"Friday demo","turns":[{"text":"hi"},{"text":"yes"}],
    "cues":[{"line":"ask"}],"sentimentTrail":[{"concern":"price"},{"at":1},{"concern":"timing"},{"concern":"price"}],
    "version":1})"));
  save(Json::parse(R"({"id":"b","startedAt":5})"));
  Json got = summaries();
  // Call a comes first as the newer one. Call b shows both rules for missing members: prospect and
  // its like are null, while coachLatencyMs and agreed are absent.
  EXPECT_EQ(got, Json::parse(R"([
    {"id":"a","startedAt":1700000000000,"durationSec":65,"prospect":"Maria","business":"Bella Napoli",
     "outcome":"booked","note":"call back","talkRatio":{"prospect":55,"user":45},"sentiment":"medium",
     "coachLatencyMs":{"median":300},"agreed":"Friday demo","turnCount":2,"cueCount":1,
     "concerns":["price","timing"]},
    {"id":"b","startedAt":5,"durationSec":null,"prospect":null,"business":null,"outcome":null,"note":null,
     "talkRatio":null,"sentiment":null,"turnCount":0,"cueCount":0,"concerns":[]}])"));
}

TEST_F(HistoryIndexTest, SearchSaysWhereItMatchedWithTheMatchHighlighted) {
  // Long enough that the snippet has to be cut. In the cases below it ends after twelve words, at
  // "was far", followed by a separate piece that holds the ellipsis and is not a hit.
  save(Json::parse(
      R"({"id":"t","startedAt":3,"turns":[{"text":"We had a roofer out last spring and the quote was far too high for us to go ahead with it this year"}]})"));
  save(Json::parse(R"({"id":"c","startedAt":2,"cues":[{"trigger":"x","line":"Ask what the Gutter Guys charged"}]})"));
  save(Json::parse(R"({"id":"n","startedAt":1,"note":"Wants the brochure"})"));
  save(Json::parse(R"({"id":"p","startedAt":0,"prospect":"Zoë"})"));
  save(Json::parse(R"({"id":"b","startedAt":-1,"business":"Crêperie Soleil"})"));
  // snippet is the expected answer as JSON text, compared after parsing, so line breaks between
  // the pieces do not matter. Separate words are highlighted one by one with the space between
  // them as a piece of its own, while a quoted phrase is one hit. Case, accents and missing word
  // endings do not prevent a match: BROCH finds brochure, zoe finds Zoë.
  struct Case {
    const char* query;
    const char* id;
    const char* where;
    const char* snippet;
  } cases[] = {
      {"roofer quote", "t", "transcript",
       R"([{"text":"We had a ","hit":false},{"text":"roofer","hit":true},{"text":" out last spring and the ","hit":false},
           {"text":"quote","hit":true},{"text":" was far","hit":false},{"text":"…","hit":false}])"},
      {"gutter guy", "c", "cue",
       R"([{"text":"Ask what the ","hit":false},{"text":"Gutter","hit":true},{"text":" ","hit":false},
           {"text":"Guys","hit":true},{"text":" charged","hit":false}])"},
      {"BROCH", "n", "note", R"([{"text":"Wants the ","hit":false},{"text":"brochure","hit":true}])"},
      {"zoe", "p", "contact", R"([{"text":"Zoë","hit":true}])"},
      {"creperie", "b", "business", R"([{"text":"Crêperie","hit":true},{"text":" Soleil","hit":false}])"},
      {"\"last spring\"", "t", "transcript",
       R"([{"text":"We had a roofer out ","hit":false},{"text":"last spring","hit":true},
           {"text":" and the quote was far","hit":false},{"text":"…","hit":false}])"},
  };
  for (const auto& c : cases) {
    Json got = search(c.query);
    // Must stop the test if it fails, as the first result is read below.
    ASSERT_EQ(got["results"].size(), 1u) << c.query << got.dump();
    EXPECT_EQ(got["results"][0]["id"], c.id) << c.query;
    EXPECT_EQ(got["results"][0]["where"], c.where) << c.query;
    EXPECT_EQ(got["results"][0]["snippet"], Json::parse(c.snippet)) << c.query;
    EXPECT_EQ(got["truncated"], false);
  }
}

TEST_F(HistoryIndexTest, SearchAnswersNewestFirstUpToTheLimit) {
  // 7 and 12 have no common factor, so the start times are 0 to 11 in mixed order: c0 gets 0, c1
  // gets 7, c2 gets 2 and c5 gets 11. The order of saving cannot pass for the order by time.
  for (int i = 0; i < 12; ++i) save({{"id", "c" + std::to_string(i)}, {"startedAt", (i * 7) % 12}, {"note", "ladder"}});
  Json got = search("ladder", 5);
  ASSERT_EQ(got["results"].size(), 5u);
  EXPECT_EQ(got["truncated"], true);
  std::vector<std::int64_t> keys;
  for (const auto& r : got["results"]) {
    // Results carry ids, so the start time is found again through the formula used for saving.
    for (int i = 0; i < 12; ++i) {
      if (r["id"] == "c" + std::to_string(i)) keys.push_back((i * 7) % 12);
    }
  }
  EXPECT_EQ(keys, (std::vector<std::int64_t>{11, 10, 9, 8, 7}));
  // Twelve matches with a limit of twelve: a full answer that leaves nothing out must not be
  // reported as cut.
  EXPECT_EQ(search("ladder", 12)["truncated"], false);
}

TEST_F(HistoryIndexTest, NastyQueriesNeverReachTheEngineAsSyntax) {
  save(Json::parse(R"({"id":"roof","startedAt":2,"note":"roofer price was steep","business":"Near Roofing"})"));
  save(Json::parse(R"({"id":"price","startedAt":1,"turns":[{"text":"price first, roofer later"}]})"));
  save(Json::parse(R"({"id":"sql","startedAt":0,"note":"select star from calls"})"));
  // Nineteen characters at a time, so 539 repeats and 1617 words once the text has passed 10 KB.
  // It tests that a query of this size is answered and not refused.
  std::string long_words;
  while (long_words.size() < 10 * 1024) long_words += "roofer price steep ";
  std::string long_missing = long_words + "absentword";
  // ids is the full set of calls the query should find. The rule behind the table: punctuation is
  // dropped, and every word left must occur in the call, possibly in different fields. So "roofer
  // -steep" finds the call that has both words, excluding nothing, and "roofer OR nothing" finds
  // none, as no call holds "or". A query with no words left finds nothing and is not an error.
  struct Case {
    std::string query;
    std::set<std::string> ids;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"\"", {}},
      {"\"\"", {}},
      {"*", {}},
      {"-", {}},
      {":", {}},
      {"()", {}},
      {"—…", {}},
      {"roofer", {"roof", "price"}},
      {"\"roofer price\"", {"roof"}},
      {"\"price roofer\"", {}},
      {"roofer\"", {"roof", "price"}},
      {"\"roofer", {"roof", "price"}},
      {"roofer OR nothing", {}},
      {"roofer AND price", {}},  // "and" is a word to find, not an operator
      {"roofer NOT steep", {}},
      {"NEAR(roofer price)", {"roof"}},  // "near" is in the business
      {"NEAR(roofer price, 2)", {}},
      {"-price", {"roof", "price"}},
      {"roofer -steep", {"roof"}},
      {"note:roofer", {}},  // a column name is a word to find like any other, and no text holds "note"
      {"business:near", {}},
      {"transcript:price", {}},
      {"id:roof", {}},
      {"rowid", {}},
      {"{note business}: roofer", {}},
      {"^roofer", {"roof", "price"}},
      {"roofer*", {"roof", "price"}},
      {"roo*", {"roof", "price"}},
      {"(roofer", {"roof", "price"}},
      {"roofer) OR (price", {}},
      {"'; DROP TABLE calls; --", {}},
      {"\" OR 1=1 --", {}},
      {"select * from calls", {"sql"}},  // the star is dropped; the three words are all in the note
      {"select star from calls", {"sql"}},
      {"%", {}},
      {"_", {}},
      {"\\", {}},
      {"\x01roofer\x02", {"roof", "price"}},
      {long_words, {"roof"}},
      {long_missing, {}},
  };
  for (const auto& c : cases) {
    auto r = search_raw(c.query);
    // Even the strangest query has to succeed, so an engine error about syntax would show here.
    // The query is shortened to 60 bytes to keep the long ones out of the message.
    ASSERT_TRUE(r.ok()) << c.query.substr(0, 60) << ": " << r.error();
    std::set<std::string> got;
    // Kept in a variable because answer["results"] refers into it; looping over a part of a
    // temporary would leave that reference dangling.
    const Json answer = Json::parse(r->text);
    for (const auto& hit : answer["results"]) got.insert(hit["id"].get<std::string>());
    EXPECT_EQ(got, c.ids) << c.query.substr(0, 60);
  }
  // Nothing typed reached the tables either.
  EXPECT_EQ(summaries().size(), 3u);
}

// The commands as the page invokes them through the bridge.
class HistoryCommandsTest : public HistoryIndexTest {
 protected:
  // A member of the derived class, so it is destroyed before the index and the store in the base,
  // which its commands were registered with.
  Bridge bridge;
  // Stands in for the save dialog and answers within choose itself. A path means the user picked
  // it, an empty answer means the dialog was cancelled, and broken takes precedence over both.
  struct Picker final : ExportTarget {
    std::optional<fs::path> answer;
    std::optional<std::string> broken;  // the dialog cannot be shown, for this reason
    std::string asked;
    void choose(const std::string& name, Chosen chosen) override {
      asked = name;
      if (broken) return chosen(fail(*broken));
      chosen(answer);
    }
  } picker;
  void SetUp() override {
    // Has to come first: it creates the index, and the registration below dereferences that
    // pointer.
    HistoryIndexTest::SetUp();
    register_history_index_commands(bridge, store, *index);
    register_export_command(bridge, picker);
  }
  // Null args are passed on as a JSON null, not as an empty object, so commands are also tested
  // with no arguments object at all.
  CommandResult invoke(std::string_view name, const char* args) {
    std::promise<CommandResult> done;
    bridge.invoke(name, args ? Json::parse(args) : Json(), [&](CommandResult r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }
};

TEST_F(HistoryCommandsTest, RefuseBadArgumentsInTheBridgesForm) {
  // The expected errors tell four situations apart: a missing field, a wrong type, a right type
  // out of range, and an argument that is well formed but refused by the command. Hence 2.5 is an
  // invalid type for limit, while 0 and 1001 are invalid values just outside 1 to 1000.
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"get_call", nullptr, "invalid args `id` for command `get_call`: missing field `id`"},
      {"get_call", R"({"id":7})",
       "invalid args `id` for command `get_call`: invalid type: integer `7`, expected a string"},
      {"get_call", R"({"id":"../x"})", "invalid call id"},
      {"get_call", R"({"id":""})", "invalid call id"},
      {"get_call", R"({"id":"missing"})", "call not found"},
      {"search_calls", R"({})", "invalid args `query` for command `search_calls`: missing field `query`"},
      {"search_calls", R"({"query":["a"]})",
       "invalid args `query` for command `search_calls`: invalid type: a sequence, expected a string"},
      {"search_calls", R"({"query":"a","limit":0})",
       "invalid args `limit` for command `search_calls`: invalid value: integer `0`, expected an integer from 1 to "
       "1000"},
      {"search_calls", R"({"query":"a","limit":1001})",
       "invalid args `limit` for command `search_calls`: invalid value: integer `1001`, expected an integer from 1 to "
       "1000"},
      {"search_calls", R"({"query":"a","limit":2.5})",
       "invalid args `limit` for command `search_calls`: invalid type: floating point `2.5`, expected an integer from "
       "1 to 1000"},
      {"export_file", R"({"contents":"x"})",
       "invalid args `suggestedName` for command `export_file`: missing field `suggestedName`"},
      {"export_file", R"({"suggestedName":"a.csv","contents":null})",
       "invalid args `contents` for command `export_file`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.command, c.args);
    // args may be null, and a null char pointer must not be streamed into the message.
    ASSERT_FALSE(r.ok()) << c.command << " " << (c.args ? c.args : "");
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(HistoryCommandsTest, ServeSummariesOneCallAndSearch) {
  ASSERT_TRUE(
      store.save(Json::parse(R"({"id":"call-1","startedAt":1,"turns":[{"text":"our roofer"}],"x":{"b":1,"a":2}})"))
          .ok());
  write_file(dir / "broken.json", "{");
  write_file(dir / "array.json", R"([{"id":"array"}])");
  auto listed = invoke("list_call_summaries", nullptr);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(Json::parse(listed->text).size(), 1u);
  auto one = invoke("get_call", R"({"id":"call-1"})");
  ASSERT_TRUE(one.ok()) << one.error();
  // The whole record comes back, including members the host has no use for. Keys are in sorted
  // order, so x, saved with b before a, returns with a first.
  EXPECT_EQ(one->text, R"({"id":"call-1","startedAt":1,"turns":[{"text":"our roofer"}],"x":{"a":2,"b":1}})");
  EXPECT_EQ(invoke("get_call", R"({"id":"broken"})").error(), "call not found");
  EXPECT_EQ(invoke("get_call", R"({"id":"array"})").error(), "call not found");
  // Copied or renamed by hand: found by the id the summaries show, not by the file's name.
  write_file(dir / "backup copy.json", R"({"id":"call-7","startedAt":7})");
  // The file's name and the id inside disagree: the call is known as call-9, and asking for call-8
  // finds nothing although call-8.json exists.
  write_file(dir / "call-8.json", R"({"id":"call-9","startedAt":8})");
  (void)invoke("list_call_summaries", nullptr);
  EXPECT_EQ(invoke("get_call", R"({"id":"call-7"})")->text, R"({"id":"call-7","startedAt":7})");
  EXPECT_EQ(invoke("get_call", R"({"id":"call-9"})")->text, R"({"id":"call-9","startedAt":8})");
  EXPECT_EQ(invoke("get_call", R"({"id":"call-8"})").error(), "call not found");
  // No listing is requested between the removal and the next get_call, so the command has to
  // notice by itself that the file has gone.
  fs::remove(dir / "backup copy.json");
  EXPECT_EQ(invoke("get_call", R"({"id":"call-7"})").error(), "call not found");
  auto found = invoke("search_calls", R"({"query":"roofer"})");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(Json::parse(found->text)["results"][0]["id"], "call-1");
  // Deleted through the store: gone from search at once.
  ASSERT_TRUE(store.remove("call-1").ok());
  EXPECT_EQ(Json::parse(invoke("search_calls", R"({"query":"roofer"})")->text)["results"].size(), 0u);
  ASSERT_TRUE(store.save(Json::parse(R"({"id":"call-2","note":"ladder"})")).ok());
  ASSERT_TRUE(store.clear().ok());
  EXPECT_EQ(Json::parse(invoke("search_calls", R"({"query":"ladder"})")->text)["results"].size(), 0u);
}

TEST_F(HistoryCommandsTest, ExportWritesTheWholeTextOrSaysItWasCancelled) {
  // Line ends, doubled quotes, a comma inside a field and accented letters, each of which would
  // show a change if the text were converted on its way to the file.
  const std::string csv = "date,note\r\n2027-01-04,\"a, \"\"quoted\"\" note\"\r\nrésumé,'=1+1\r\n";
  picker.answer = tmp.path() / "calls.csv";
  // Json(csv).dump() escapes the quotes and line ends, so the text can be placed inside the
  // arguments. The temporary string lives until invoke has returned with the answer.
  auto saved =
      invoke("export_file", (R"({"suggestedName":"vocaro-calls.csv","contents":)" + Json(csv).dump() + "}").c_str());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(picker.asked, "vocaro-calls.csv");
  EXPECT_EQ(Json::parse(saved->text), (Json{{"saved", true}, {"path", picker.answer->string()}}));
  EXPECT_EQ(test::read_file(*picker.answer), csv);
  // Written again over the old file, with nothing left beside it.
  ASSERT_TRUE(invoke("export_file", R"({"suggestedName":"x.csv","contents":"second"})").ok());
  EXPECT_EQ(test::read_file(*picker.answer), "second");
  // Counts regular files, so the data folder in the same place does not matter. A temporary file
  // left behind by writing would make it two.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  // An empty answer is a cancelled dialog: the command succeeds with saved false and no path, and
  // the file written before stays as it was.
  picker.answer.reset();
  auto cancelled = invoke("export_file", R"({"suggestedName":"x.csv","contents":"third"})");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->text, R"({"saved":false})");
  EXPECT_EQ(test::read_file(tmp.path() / "calls.csv"), "second");

  // The parent folder does not exist. The export has to fail without creating it.
  picker.answer = tmp.path() / "no-such-folder" / "calls.csv";
  auto failed = invoke("export_file", R"({"suggestedName":"x.csv","contents":"fourth"})");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("couldn't write export: ")) << failed.error();
  EXPECT_FALSE(fs::exists(tmp.path() / "no-such-folder"));

  // picker.answer is still set, but the dialog failure comes first and is reported with the same
  // prefix as a failed write.
  picker.broken = "the dialog could not be created";
  EXPECT_EQ(invoke("export_file", R"({"suggestedName":"x.csv","contents":"fifth"})").error(),
            "couldn't write export: the dialog could not be created");
}

TEST(SafeFileName, KeepsOnlyANameTheFolderCanHold) {
  // Just the part after the last slash or backslash is kept, characters such as : * ? become
  // underscores, and dots and spaces at the end are dropped, so "calls. " gives "calls". If
  // nothing usable is left, as for an empty name or "..", the name is export.csv. Accented letters
  // stay.
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"vocaro-calls-2027-01-04.csv", "vocaro-calls-2027-01-04.csv"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"a:b*c?.csv", "a_b_c_.csv"},
      {"", "export.csv"},
      {"..", "export.csv"},
      {"calls. ", "calls"},
      {"appels-été.csv", "appels-été.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
}

}  // namespace
}  // namespace vocaro
