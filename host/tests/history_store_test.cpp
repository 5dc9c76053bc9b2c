/*
 * Exercises HistoryStore against real files in a temporary folder: saving, listing, deleting,
 * clearing and removing leftover temporary files. A save goes in as Json and ends up as
 * `<id>.json` in the `history` folder; listing reads that folder back as one JSON array in text
 * form. Most tests share a fixture whose store gets its data folder from a callback, and many
 * plant raw files beside the store's own to reach states a save can't produce. Error tests compare
 * message prefixes, because each prefix names the step that failed. The last test forks a child to
 * fill a small disk and reads its findings through a pipe.
 */
#include "core/history_store.hpp"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "temp_dir.hpp"

namespace vocaro {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

class HistoryStoreTest : public ::testing::Test {
 protected:
  // The declaration order matters: `data` is built from `tmp` and `dir` from `data`, and member
  // initialisers run from top to bottom. Neither folder is created here, so a test that plants
  // files before any save must create `dir` itself.
  test::TempDir tmp;
  fs::path data = tmp.path() / "data" / "ai.nimbrel.vocaro";
  fs::path dir = data / "history";
  // The callback captures `this` and reads `data` when it is called, so the store must not outlive
  // the fixture.
  HistoryStore store{[this]() -> Expected<fs::path> { return data; }};

  Json list() {
    auto r = store.list();
    EXPECT_TRUE(r.ok()) << r.error();
    return Json::parse(r->text);
  }
  // Ids come back as JSON text, quotes included, so a string id `a` is compared as `"a"`. An entry
  // that isn't an object, or has no id, is represented by its whole dump, which is how the bare
  // number 7 shows up as `7`.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& v : list()) ids.push_back(v.is_object() && v.contains("id") ? v["id"].dump() : v.dump());
    return ids;
  }
};

TEST_F(HistoryStoreTest, RejectsBadIdsBeforeTouchingTheDirectory) {
  struct Case {
    Json id;
    const char* error;
  } cases[] = {
      {"a.b", "invalid call id"},
      {"a/b", "invalid call id"},
      {"..", "invalid call id"},
      {"a\\b", "invalid call id"},
      {"a b", "invalid call id"},
      {"", "invalid call id"},
      {"é", "invalid call id"},
      {std::string(129, 'x'), "invalid call id"},
      {42, "call record is missing a string `id`"},
      {nullptr, "call record is missing a string `id`"},
  };
  // The folder check inside the loop proves that validation comes first: a rejected id must not
  // even cause the history folder to be created. The 129-character id is one past the longest
  // accepted length.
  for (const auto& c : cases) {
    auto r = store.save(Json{{"id", c.id}});
    ASSERT_FALSE(r.ok()) << c.id.dump();
    EXPECT_EQ(r.error(), c.error) << c.id.dump();
    EXPECT_FALSE(fs::exists(dir)) << c.id.dump();
  }
  // An array and an empty object both lack the member altogether, and give the same message as an
  // id of the wrong type.
  EXPECT_EQ(store.save(Json::array({1})).error(), "call record is missing a string `id`");
  EXPECT_EQ(store.save(Json::object()).error(), "call record is missing a string `id`");
  EXPECT_EQ(store.remove("../escape").error(), "invalid call id");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(HistoryStoreTest, AcceptsTheLongestAndEveryAllowedCharacter) {
  // 128 characters is the upper limit; together with the 129-character rejection above this pins
  // the boundary from both sides.
  std::string longest(128, 'a');
  ASSERT_TRUE(store.save(Json{{"id", longest}}).ok());
  ASSERT_TRUE(store.save(Json{{"id", "AZaz09-_"}}).ok());
  EXPECT_TRUE(fs::exists(dir / (longest + ".json")));
  EXPECT_TRUE(fs::exists(dir / "AZaz09-_.json"));
}

TEST_F(HistoryStoreTest, WritesSortedPrettyJsonWithoutFinalNewline) {
  // The members are deliberately out of order here, at both levels, so the expected text shows
  // sorting inside nested objects too. It also pins two-space indentation and an empty object kept
  // on one line.
  Json record = Json::parse(R"({"startedAt": 1700000000000, "id": "c1", "business": "Acme",
                                "turns": [{"text": "hi", "at": 1}], "empty": {}, "ratio": 0.5})");
  ASSERT_TRUE(store.save(record).ok());
  EXPECT_EQ(read_file(dir / "c1.json"),
            "{\n"
            "  \"business\": \"Acme\",\n"
            "  \"empty\": {},\n"
            "  \"id\": \"c1\",\n"
            "  \"ratio\": 0.5,\n"
            "  \"startedAt\": 1700000000000,\n"
            "  \"turns\": [\n"
            "    {\n"
            "      \"at\": 1,\n"
            "      \"text\": \"hi\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_FALSE(fs::exists(dir / "c1.json.tmp"));
}

TEST_F(HistoryStoreTest, SavingTwiceKeepsOneFileWithTheSecondRecord) {
  ASSERT_TRUE(store.save(Json{{"id", "x"}, {"n", 1}}).ok());
  ASSERT_TRUE(store.save(Json{{"id", "x"}, {"n", 2}}).ok());
  // Counts every entry in the folder, so a leftover temporary file would fail this as surely as a
  // second record.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_EQ(list(), Json::parse(R"([{"id":"x","n":2}])"));
}

TEST_F(HistoryStoreTest, ListingOfAFreshDirectoryIsEmptyAndCreatesIt) {
  EXPECT_EQ(list(), Json::array());
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(HistoryStoreTest, ListsNewestFirstByStartedAtWithStableTies) {
  fs::create_directories(dir);
  // Raw files so each key keeps its written form.
  struct File {
    const char* name;
    const char* startedAt;  // nullptr: member absent
  } files[] = {
      {"a", "3000"},
      {"b", "1000"},
      {"c", "2000"},
      {"none", nullptr},
      {"neg", "-5"},
      {"exp", "1e3"},
      {"frac", "2.5"},
      {"huge", "99999999999999999999"},
      {"u64", "18446744073709551615"},
      {"str", "\"4000\""},
  };
  for (const auto& f : files) {
    std::string body = std::string(R"({"id":")") + f.name + "\"";
    if (f.startedAt) body += std::string(R"(,"startedAt":)") + f.startedAt;
    write_file(dir / (std::string(f.name) + ".json"), body + "}");
  }
  // A file holding valid JSON that isn't an object is still listed, as is, with sort key 0.
  write_file(dir / "scalar.json", "7");
  auto ids = listed_ids();
  // Ten files from the table plus the scalar: three positive keys, seven zeros and one negative.
  ASSERT_EQ(ids.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3),
            (std::vector<std::string>{R"("a")", R"("c")", R"("b")"}));
  EXPECT_EQ(ids.back(), R"("neg")");
  // Everything with key 0 sits between the positive keys and the negative one.
  std::vector<std::string> zero(ids.begin() + 3, ids.end() - 1);
  // Entries with equal keys follow the folder's own order, which the test can't predict, so they
  // are sorted before comparing. `7` comes last because a quote character sorts before digits.
  std::sort(zero.begin(), zero.end());
  EXPECT_EQ(zero,
            (std::vector<std::string>{R"("exp")", R"("frac")", R"("huge")", R"("none")", R"("str")", R"("u64")", "7"}));
}

// Pins the sort key on its own. The largest signed value is kept, while one more no longer fits
// and falls back to 0. `1000.0` and `1e3` also give 0, because the parser stores them as floating
// point although their value is whole.
TEST(ListingKey, ReadsOnlyWholeSigned64BitNumbers) {
  struct Case {
    const char* json;
    std::int64_t key;
  } cases[] = {
      {R"({"startedAt":3000})", 3000},
      {R"({"startedAt":-42})", -42},
      {R"({"startedAt":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"startedAt":9223372036854775808})", 0},
      {R"({"startedAt":1e3})", 0},
      {R"({"startedAt":2.5})", 0},
      {R"({"startedAt":1000.0})", 0},
      {R"({"startedAt":"5"})", 0},
      {R"({"startedAt":null})", 0},
      {R"({})", 0},
      {R"([1,2])", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(listing_key(Json::parse(c.json)), c.key) << c.json;
}

TEST_F(HistoryStoreTest, SkipsUnreadableAndForeignFilesAndLeavesThemOnDisk) {
  ASSERT_TRUE(store.save(Json{{"id", "good1"}, {"startedAt", 2}}).ok());
  ASSERT_TRUE(store.save(Json{{"id", "good2"}, {"startedAt", 1}}).ok());
  // One file is cut off in mid-object, and the next holds a lone 0xE9 byte, which is not valid
  // UTF-8.
  write_file(dir / "corrupt.json", R"({"id": "corrupt", "startedAt": )");
  write_file(dir / "latin1.json", "{\"id\": \"caf\xe9\"}");
  // This file and the next contain well-formed records, so only their names can exclude them: the
  // suffix must be exactly `.json`, in lower case. With a key of 9 they would come first if they
  // were listed.
  write_file(dir / "left.json.tmp", R"({"id":"left","startedAt":9})");
  write_file(dir / "upper.JSON", R"({"id":"upper","startedAt":9})");
  // A folder with a matching name must be passed over without failing the whole listing.
  fs::create_directory(dir / "folder.json");

  EXPECT_EQ(listed_ids(), (std::vector<std::string>{R"("good1")", R"("good2")"}));
  for (const char* name : {"corrupt.json", "latin1.json", "left.json.tmp", "upper.JSON", "folder.json"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
}

// A history long enough to be read on several threads answers exactly what one plain pass over the folder
// would: every readable record, newest first, ties in the folder's own order, the rest skipped.
TEST_F(HistoryStoreTest, ALongHistoryListsAsOnePlainPassWould) {
  fs::create_directories(dir);
  for (int i = 0; i < 1500; ++i) {
    const std::string id = "call-" + std::to_string(i);
    std::string body;
    // Each residue selects one file shape out of fifty, giving 30 files of each special kind. The
    // escaped text in case 31 and the indented default both differ from the compact form in which
    // the listing must return them.
    switch (i % 50) {
      case 7: body = R"({"id": ")" + id + R"(", "startedAt": )"; break;                                  // cut short
      case 19: body = "{\"id\": \"caf\xe9\"}"; break;                                                    // not UTF-8
      case 23: body = R"({"startedAt": )" + std::to_string(i % 7) + R"(, "id": ")" + id + "\"}"; break;  // unsorted
      case 31: body = R"({"id": ")" + id + R"(", "note": "caf\u00e9 \u2014", "startedAt": 3})"; break;
      default: body = Json{{"id", id}, {"startedAt", i % 7}, {"turns", Json::array({"a", "b"})}}.dump(2);
    }
    write_file(dir / (id + ".json"), body);
  }
  std::vector<std::pair<std::int64_t, std::string>> expected;
  // The expected ties rely on this pass and the store's own pass seeing the same folder order, so
  // nothing may be written to the folder between here and the call to list.
  for (const auto& entry : fs::directory_iterator(dir)) {
    // With exceptions turned off, malformed JSON or invalid UTF-8 yields a discarded value, which
    // the next line drops.
    Json value = Json::parse(read_file(entry.path()), nullptr, false);
    if (!value.is_discarded()) expected.emplace_back(listing_key(value), value.dump());
  }
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string want = "[";
  for (const auto& [key, text] : expected) want += (want.size() > 1 ? "," : "") + text;
  want += "]";

  auto r = store.list();
  ASSERT_TRUE(r.ok()) << r.error();
  // 1500 files less the 30 cut short and the 30 with invalid UTF-8. The fixed number catches the
  // case where the reference pass itself skips too much.
  EXPECT_EQ(expected.size(), 1440u);
  // A plain truth check, since an equality check would print both very long strings on failure.
  EXPECT_TRUE(r->text == want) << "the listing differs from one plain pass over the folder";
}

// `levels` arrays nested inside each other, innermost empty: "[[...]]".
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Builds the value from the inside out: `levels` of 3 starts with `[]` and wraps it twice, giving
// `[[[]]]`. Moving the inner value avoids copying the whole chain on each round, which matters at
// 100000 levels.
Json nested_value(std::size_t levels) {
  Json v = Json::array();
  for (std::size_t i = 1; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// Nesting past the host's limit (256 levels, the record object being the first) would overflow the stack
// when re-serialised. Listing skips such a file whether or not its keys are in stored order; the files stay.
TEST_F(HistoryStoreTest, ListingSkipsFilesNestedPastTheLimit) {
  struct Case {
    const char* name;
    std::size_t levels;  // of the array inside the record object
    bool sorted;         // members in stored order: the fast listing path reads it, else the full parser
    bool listed;
  } cases[] = {
      {"at-limit-fast", 255, true, true},    {"at-limit-full", 255, false, true},
      {"past-limit-fast", 256, true, false}, {"past-limit-full", 256, false, false},
      {"deep-fast", 100000, true, false},    {"deep-full", 100000, false, false},
  };
  fs::create_directories(dir);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    std::string id = std::string("\"") + c.name + "\"";
    // `deep` sorts before `id`, so writing it first gives the stored order, and writing it second
    // gives the unsorted form.
    std::string text = c.sorted ? R"({"deep":)" + nested_arrays(c.levels) + R"(,"id":)" + id + "}"
                                : R"({"id":)" + id + R"(,"deep":)" + nested_arrays(c.levels) + "}";
    write_file(dir / (std::string(c.name) + ".json"), text);
    if (c.listed) expected.push_back(id);
  }
  auto ids = listed_ids();
  // No record here has a `startedAt`, so all tie on key 0 and arrive in folder order; `expected`
  // is already alphabetical.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, expected);
  for (const auto& c : cases) EXPECT_TRUE(fs::exists(dir / (std::string(c.name) + ".json"))) << c.name;
}

TEST_F(HistoryStoreTest, SavingARecordNestedPastTheLimitFailsAndWritesNothing) {
  Json at_limit{{"id", "ok"}, {"deep", nested_value(255)}};
  ASSERT_TRUE(store.save(at_limit).ok());
  EXPECT_EQ(Json::parse(read_file(dir / "ok.json")), at_limit);

  // One value is a single level past the limit, the other deep enough that unbounded recursion
  // would be likely to exhaust the stack. Both must give an ordinary error.
  for (std::size_t levels : {256u, 100000u}) {
    auto r = store.save(Json{{"id", "deep"}, {"deep", nested_value(levels)}});
    ASSERT_FALSE(r.ok()) << levels;
    EXPECT_EQ(r.error(), "couldn't serialize call record: nested deeper than 256 levels");
    EXPECT_FALSE(fs::exists(dir / "deep.json")) << levels;
    EXPECT_FALSE(fs::exists(dir / "deep.json.tmp")) << levels;
  }
}

TEST_F(HistoryStoreTest, DeleteRemovesOnlyTheRecordAndIgnoresMissingOnes) {
  ASSERT_TRUE(store.save(Json{{"id", "keep"}}).ok());
  ASSERT_TRUE(store.save(Json{{"id", "gone"}}).ok());
  write_file(dir / "gone.json.tmp", "{}");

  // Deleting succeeds with `null` whether or not the record exists, so repeating a delete is
  // harmless.
  EXPECT_EQ(store.remove("gone")->text, "null");
  EXPECT_EQ(store.remove("gone")->text, "null");
  EXPECT_EQ(store.remove("never-saved")->text, "null");
  EXPECT_FALSE(fs::exists(dir / "gone.json"));
  EXPECT_TRUE(fs::exists(dir / "gone.json.tmp"));
  EXPECT_TRUE(fs::exists(dir / "keep.json"));
}

TEST_F(HistoryStoreTest, DeleteOfAFolderNamedLikeARecordFails) {
  // The folder is empty, and a plain filesystem remove would delete an empty folder, so this pins
  // that the store reports an error and leaves it in place.
  fs::create_directories(dir / "odd.json");
  auto r = store.remove("odd");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("couldn't delete call record: ")) << r.error();
  EXPECT_TRUE(fs::is_directory(dir / "odd.json"));
}

TEST_F(HistoryStoreTest, ClearRemovesRecordsAndUnfinishedSavesOnly) {
  ASSERT_TRUE(store.save(Json{{"id", "a"}}).ok());
  ASSERT_TRUE(store.save(Json{{"id", "b"}}).ok());
  // Temporary files are recognised in two forms, `<id>.json.tmp` and `<id>.json.<token>.tmp`, and
  // clearing must remove both.
  write_file(dir / "a.json.tmp", "{}");
  write_file(dir / "b.json.0123456789abcdef.tmp", "{}");
  write_file(dir / "notes.txt", "keep me");
  fs::create_directory(dir / "sub.json");

  EXPECT_EQ(store.clear()->text, "null");
  EXPECT_EQ(list(), Json::array());
  EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "b.json.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "sub.json"));
}

TEST_F(HistoryStoreTest, StartRemovesTheTemporaryFilesOfSavesACrashCutShort) {
  ASSERT_TRUE(store.save(Json{{"id", "a"}}).ok());
  write_file(dir / "a.json.tmp", "{");
  write_file(dir / "a.json.0123456789abcdef.tmp", "{");
  write_file(dir / "notes.tmp", "not ours");
  // The return value is the number of files removed. `notes.tmp` stays because it lacks the
  // `.json` part before the suffix.
  EXPECT_EQ(store.remove_stale_temp_files(), 2u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.json", "notes.tmp"}));
}

// A record file larger than the 16 MB bound is skipped, even when it is a well-formed record.
TEST_F(HistoryStoreTest, ListingSkipsRecordFilesOverSixteenMegabytes) {
  ASSERT_TRUE(store.save(Json{{"id", "small"}}).ok());
  // The note alone is 16 × 1048576 = 16777216 bytes, so the 23 bytes of JSON around it push the
  // file over the bound. In the next file, 100 fewer characters plus 25 bytes of JSON end 75 bytes
  // below it.
  write_file(dir / "big.json", Json{{"id", "big"}, {"notes", std::string(16u << 20, 'a')}}.dump());
  write_file(dir / "under.json", Json{{"id", "under"}, {"notes", std::string((16u << 20) - 100, 'a')}}.dump());
  auto ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{R"("small")", R"("under")"}));
}

TEST_F(HistoryStoreTest, SavingARecordOverSixteenMegabytesIsRefused) {
  auto r = store.save(Json{{"id", "huge"}, {"notes", std::string(16u << 20, 'a')}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "couldn't serialize call record: larger than 16 MB");
  EXPECT_FALSE(fs::exists(dir / "huge.json"));
}

TEST(HistoryStoreErrors, ReportTheStepThatFailed) {
  test::TempDir tmp;
  HistoryStore unresolved([]() -> Expected<fs::path> { return fail("no home"); });
  EXPECT_EQ(unresolved.list().error(), "couldn't resolve app data dir: no home");
  EXPECT_EQ(unresolved.save(Json{{"id", "a"}}).error(), "couldn't resolve app data dir: no home");
  EXPECT_EQ(unresolved.remove("a").error(), "couldn't resolve app data dir: no home");
  EXPECT_EQ(unresolved.clear().error(), "couldn't resolve app data dir: no home");
  // An invalid id is reported before the directory is resolved.
  EXPECT_EQ(unresolved.remove("a.b").error(), "invalid call id");

  // A regular file stands where a folder is needed, so `history` can't be created beneath it.
  write_file(tmp.path() / "blocker", "a file where the data folder should be");
  HistoryStore blocked([&]() -> Expected<fs::path> { return tmp.path() / "blocker"; });
  auto r = blocked.list();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("couldn't create history dir: ")) << r.error();
}

TEST_F(HistoryStoreTest, WriteFailureNamesItsStepAndKeepsTheOldRecord) {
  // The second argument supplies the token in the temporary name, making it predictable:
  // `x.json.fixed.tmp`.
  HistoryStore fixed_name([this]() -> Expected<fs::path> { return data; }, [] { return std::string("fixed"); });
  ASSERT_TRUE(fixed_name.save(Json{{"id", "x"}, {"v", 1}}).ok());
  // Anything already at the temporary name makes the write step fail for any user, root included.
  fs::create_directories(dir / "x.json.fixed.tmp");
  auto r = fixed_name.save(Json{{"id", "x"}, {"v", 2}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("couldn't write call record: ")) << r.error();
  // The failed write never reached the rename, so the first version is still what gets listed. The
  // folder blocking the name must survive as well, since the store did not create it.
  EXPECT_EQ(list(), Json::parse(R"([{"id":"x","v":1}])"));
  EXPECT_TRUE(fs::is_directory(dir / "x.json.fixed.tmp"));
}

TEST_F(HistoryStoreTest, CommitFailureNamesItsStepAndLeavesNoTemporaryFile) {
  // A folder in the way of the rename makes the commit step fail on any user, root included.
  fs::create_directories(dir / "x.json" / "inside");
  auto r = store.save(Json{{"id", "x"}, {"v", 2}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("couldn't commit call record: ")) << r.error();
  // What was in the way is untouched, and the failed save leaves nothing behind.
  EXPECT_TRUE(fs::exists(dir / "x.json" / "inside"));
  // The temporary name isn't known here, so entries are counted: the only one left must be the
  // blocking folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

#ifdef __linux__
// A real full disk: a tmpfs of 256 KiB in a private mount namespace (root only), filled up before a save.
// The save fails with the system's reason and leaves no record, whole or partial; once space is freed the
// same record saves. Run in a child process, since a mount namespace is per process.
TEST_F(HistoryStoreTest, AFullDiskFailsTheSaveWithItsReasonAndTheSameRecordSavesOnceFreed) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::ostringstream out;
    // Sends the collected text and ends the child with `_exit`, which skips destructors and exit
    // handlers, so the fixture and the test framework inherited from the parent aren't torn down a
    // second time. It does not return to the caller.
    auto finish = [&](int code) {
      const std::string text = out.str();
      (void)!write(report[1], text.data(), text.size());
      _exit(code);
    };
    fs::create_directories(data);
    // The order matters: the child first gets its own mount namespace, then marks all mounts
    // private so nothing spreads back to the parent's, and only then mounts the tmpfs over the
    // data folder.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
      out << "skip: " << std::strerror(errno);
      finish(2);
    }
    // 400 turns of 100 characters make at least 40000 bytes, far more than the 8192 freed below
    // but well within the 256 KiB disk once the filler is gone.
    Json turns = Json::array();
    for (int i = 0; i < 400; ++i)
      turns.push_back({{"id", i}, {"speaker", "prospect"}, {"text", std::string(100, 'w')}});
    const Json record{{"id", "call-1"}, {"startedAt", 1}, {"turns", turns}};
    // The history folder exists, then everything else is taken but a few KiB.
    (void)store.list();
    {
      std::ofstream filler(data / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      // Flushing after each block makes the full disk show up at once as a stream failure, which
      // ends the loop.
      while (filler.write(block.data(), block.size()) && filler.flush()) {
      }
    }
    // Gives back 8 KiB, so there is a little room but not enough for the whole record.
    fs::resize_file(data / "filler", fs::file_size(data / "filler") - 8192);
    auto failed = store.save(record);
    out << "failed: " << (failed ? "no" : failed.error()) << "\n";
    // A count of 0 covers both the record and its temporary file, so the failed save must clean up
    // after itself.
    out << "files: " << std::distance(fs::directory_iterator(dir), fs::directory_iterator()) << "\n";
    fs::remove(data / "filler");
    auto saved = store.save(record);
    out << "saved: " << (saved ? "yes" : saved.error()) << "\n";
    auto listed = store.list();
    out << "same: " << (listed && Json::parse(listed->text) == Json::array({record}) ? "yes" : "no") << "\n";
    finish(0);
  }
  // The parent has to close its copy of the write end, or the read loop would never see end of
  // file. Reading to the end before waiting also keeps the child from blocking on a full pipe.
  close(report[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 2 is the child's signal that the mounts were refused; the text then carries the
  // system's reason.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private mount namespace here: " << text;
  EXPECT_EQ(text,
            "failed: couldn't write call record: No space left on device\n"
            "files: 0\n"
            "saved: yes\n"
            "same: yes\n");
}
#endif

}  // namespace

}  // namespace vocaro
