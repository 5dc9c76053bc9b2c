/*
 * Exercises the journal of calls in progress at three levels: the journal class itself, the bridge
 * commands that reach it, and the real executable killed in the middle of a call. In the first
 * two, the fixture's journal object writes into a temporary folder and a second object over that
 * folder plays the next start, because recovery doesn't offer an object the calls it is writing
 * itself. A call has to be opened before entries are appended, and it stays recoverable until it
 * is discarded or saved with its journal named. Recovered calls are compared as JSON text, so the
 * order of keys counts as well as the content.
 */
#include "core/call_journal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/bridge.hpp"
#include "core/call_state.hpp"
#include "core/history_store.hpp"
#include "core/host_commands.hpp"
#include "scripted_engine.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace vocaro {
namespace {
namespace fs = std::filesystem;

// A process's journal and the next start's, over the same data folder.
class CallJournalTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // The lambda reads tmp when it is called, and tmp is declared first, so the folder is made
  // before the journal that uses it and removed after it.
  CallJournal::DataDirResolver data = [this]() -> Expected<fs::path> { return tmp.path(); };
  CallJournal live{data};
  // One file per call, named after the call's id, with one JSON object on each line.
  fs::path file(const std::string& id) const { return tmp.path() / "journal" / (id + ".jsonl"); }

  // Builds a new journal object, so whatever live wrote counts as left by an earlier process. The
  // JSON text null means there is no call to offer.
  std::string recovered_at_next_start() {
    CallJournal next{data};
    auto r = next.recovered();
    // The streamed part is evaluated only when the check fails, so error() isn't asked of a
    // successful result.
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->text : "";
  }
};

// Turns and cues are numbered separately, so turn 0 and cue 0 stand side by side. The four appends
// go to turn 0, cue 0, turn 1 and cue 0 again, and leave two turns and one cue.
TEST_F(CallJournalTest, EveryCommittedEntryIsRecoveredAtTheNextStartButNeverByTheProcessWritingIt) {
  ASSERT_TRUE(live.open("call-1", 1700000000000, "local").ok());
  ASSERT_TRUE(live.append("call-1", JournalEntryKind::turn, 0,
                          Json::parse(R"({"id":"t0","speaker":"user","text":"Hi, is this Dana?","at":900})"))
                  .ok());
  ASSERT_TRUE(live.append("call-1", JournalEntryKind::cue, 0,
                          Json::parse(R"({"trigger":"Call opening","line":"Ask for two minutes"})"))
                  .ok());
  ASSERT_TRUE(live.append("call-1", JournalEntryKind::turn, 1,
                          Json::parse(R"({"id":"t1","speaker":"prospect","text":"Speaking.","at":2100})"))
                  .ok());
  // A cue revised after it was journalled takes the first one's place.
  ASSERT_TRUE(live.append("call-1", JournalEntryKind::cue, 0,
                          Json::parse(R"({"trigger":"Speaking.","line":"Ask for two minutes"})"))
                  .ok());

  EXPECT_EQ(live.recovered()->text, "null");
  // Within an entry the keys come back in alphabetical order (at, id, speaker, text) whatever
  // order they were written in, while the outer object runs id, startedAt, owner, turns, cues.
  EXPECT_EQ(recovered_at_next_start(), R"({"id":"call-1","startedAt":1700000000000,"owner":"local","turns":[)"
                                       R"({"at":900,"id":"t0","speaker":"user","text":"Hi, is this Dana?"},)"
                                       R"({"at":2100,"id":"t1","speaker":"prospect","text":"Speaking."}],)"
                                       R"("cues":[{"line":"Ask for two minutes","trigger":"Speaking."}]})");

  ASSERT_TRUE(live.discard("call-1").ok());
  EXPECT_FALSE(fs::exists(file("call-1")));
  EXPECT_EQ(recovered_at_next_start(), "null");
  EXPECT_TRUE(live.discard("call-1").ok()) << "discarding twice is not an error";
}

// The files are written by hand. A line that can't be used is passed over and doesn't end the
// reading, so a good line after it still counts.
TEST_F(CallJournalTest, DamagedLinesAreSkippedAndTheRestIsKept) {
  // The first line names the call and carries its start. The lines after it repeat the call's id
  // and give a position n with the entry.
  const std::string head = R"({"call":"c","start":{"startedAt":5,"owner":null}})"
                           "\n";
  const std::string t0 = R"({"call":"c","n":0,"turn":{"text":"one"}})"
                         "\n";
  const std::string t1 = R"({"call":"c","n":1,"turn":{"text":"two"}})"
                         "\n";
  // 5000 nested arrays, against the 256 levels that append accepts. The line claims position 1,
  // and t1 after it takes that same position, so a skipped line uses up no place.
  const std::string deep =
      std::string(R"({"call":"c","n":1,"turn":{"x":)") + std::string(5000, '[') + std::string(5000, ']') + "}}\n";
  // Each case is a whole file and the turns it must give. In the case with a position past the end
  // no turn has been kept yet, so n 3 is dropped and the line with n 0 that follows still becomes
  // the first turn.
  struct Case {
    const char* what;
    std::string text;
    const char* turns;
  } cases[] = {
      {"whole", head + t0 + t1, R"([{"text":"one"},{"text":"two"}])"},
      {"torn last line", head + t0 + R"({"call":"c","n":1,"tu)", R"([{"text":"one"}])"},
      {"last line whole but without its newline", head + t0 + t1.substr(0, t1.size() - 1),
       R"([{"text":"one"},{"text":"two"}])"},
      {"another call's line",
       head +
           R"({"call":"d","n":0,"turn":{"text":"theirs"}})"
           "\n" +
           t0,
       R"([{"text":"one"}])"},
      {"not JSON", head + "\x01garbage\xff\n" + t0, R"([{"text":"one"}])"},
      {"nested too deep", head + t0 + deep + t1, R"([{"text":"one"},{"text":"two"}])"},
      {"a position past the end",
       head +
           R"({"call":"c","n":3,"turn":{"text":"far"}})"
           "\n" +
           t0,
       R"([{"text":"one"}])"},
      {"not an object",
       head +
           R"({"call":"c","n":0,"turn":"one"})"
           "\n[1]\n" +
           t0,
       R"([{"text":"one"}])"},
  };
  for (const auto& c : cases) {
    fs::create_directories(tmp.path() / "journal");
    test::write_file(file("c"), c.text);
    // The start line is whole in all these cases, so startedAt 5 and the null owner come through
    // whatever is wrong further down.
    EXPECT_EQ(recovered_at_next_start(),
              std::string(R"({"id":"c","startedAt":5,"owner":null,"turns":)") + c.turns + R"(,"cues":[]})")
        << c.what;
  }
}

// The three files are an empty one, one torn inside its first line, and one whose first line
// belongs to another call. None says when its own call started, so nothing is offered, and the
// file is deleted during recovery.
TEST_F(CallJournalTest, AJournalWithoutItsFirstLineHoldsNothingAndGoes) {
  fs::create_directories(tmp.path() / "journal");
  for (const char* text : {"", R"({"call":"c","st)",
                           R"({"call":"other","start":{"startedAt":5}})"
                           "\n"}) {
    test::write_file(file("c"), text);
    EXPECT_EQ(recovered_at_next_start(), "null") << text;
    EXPECT_FALSE(fs::exists(file("c"))) << text;
  }
}

// The call opened first has the later startedAt, 2000 against 1000, so the order of opening
// doesn't decide which one is offered.
TEST_F(CallJournalTest, TheOldestOfSeveralIsOfferedFirst) {
  CallJournal earlier{data};
  ASSERT_TRUE(earlier.open("late", 2000, std::nullopt).ok());
  ASSERT_TRUE(earlier.open("early", 1000, std::nullopt).ok());
  EXPECT_EQ(recovered_at_next_start(), R"({"id":"early","startedAt":1000,"owner":null,"turns":[],"cues":[]})");
}

TEST_F(CallJournalTest, FolderAndFileAreTheOwnersOnly) {
  ASSERT_TRUE(live.open("call-1", 1, "local").ok());
  ASSERT_TRUE(live.append("call-1", JournalEntryKind::turn, 0, Json::object()).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file("call-1").c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type. The folder needs the owner's
  // execute bit as well, since without it the files inside can't be reached.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((tmp.path() / "journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CallJournalTest, RefusalsNameWhatWasWrong) {
  ASSERT_TRUE(live.open("call-1", 1, std::nullopt).ok());
  // Each round wraps the array once more, so 300 rounds go past the limit of 256 levels.
  Json deep = Json::array();
  for (int i = 0; i < 300; ++i) deep = Json::array({deep});
  // The calls run while the table is being filled, from top to bottom, so call-1 must be open
  // before it for the first row to meet an existing file. A message names the step that failed and
  // then the reason, which for file errors is the system's own text. The last row's text is 300 KB
  // against a limit of 256 KB.
  struct Case {
    CommandResult result;
    const char* error;
  } cases[] = {
      {live.open("call-1", 1, std::nullopt), "couldn't start call journal: File exists"},
      {live.open("../x", 1, std::nullopt), "invalid call id"},
      {live.append("none", JournalEntryKind::turn, 0, Json::object()),
       "couldn't journal call turn: No such file or directory"},
      {live.append("call-1", JournalEntryKind::cue, 0, Json::array()), "couldn't journal call cue: not an object"},
      {live.append("call-1", JournalEntryKind::turn, 0, Json{{"x", deep}}),
       "couldn't journal call turn: nested deeper than 256 levels"},
      {live.append("call-1", JournalEntryKind::turn, 0, Json{{"text", std::string(300 * 1024, 'a')}}),
       "couldn't journal call turn: larger than 256 KB"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.error;
    EXPECT_EQ(c.result.error(), c.error);
  }
  // This covers the second open too: it neither emptied the file nor added another start line.
  EXPECT_EQ(test::read_file(file("call-1")), R"({"call":"call-1","start":{"owner":null,"startedAt":1}})"
                                             "\n")
      << "nothing refused reached the file";
}

// The commands the page uses: a failed save keeps the journal, a saved one takes it away.
class JournalCommandsTest : public CallJournalTest {
 protected:
  // Members are constructed in the order they are declared: the engine takes the log and the call
  // state takes the engine, so these lines can't be swapped.
  test::EngineLog log;
  test::ScriptedEngine engine{log};
  CallState calls{engine};
  HistoryStore history{data};
  Bridge bridge;
  // The commands work on the fixture's live journal and its folder, so a test can send a command
  // and then look at the file it changed.
  void SetUp() override {
    register_host_commands(bridge, {calls, history, live, []() -> CommandResult { return fail("none"); }});
  }
  // Args that aren't valid JSON throw in the parse, so a slip in a test's own text doesn't pass
  // for a refusal by the command.
  CommandResult call(std::string_view name, const std::string& args) { return bridge.invoke(name, Json::parse(args)); }
};

TEST_F(JournalCommandsTest, TheJournalGoesOnlyWithASuccessfulSave) {
  ASSERT_TRUE(call("call_journal_open", R"({"id":"call-1","startedAt":1700000000000,"owner":"local"})").ok());
  ASSERT_TRUE(call("call_journal_append", R"({"id":"call-1","kind":"turn","n":0,"entry":{"text":"hi"}})").ok());
  // The two ids differ on purpose: the record is stored under rec-1, and the journal argument says
  // which journal goes once that has worked.
  const std::string save = R"({"record":{"id":"rec-1","startedAt":1},"journal":"call-1"})";

  // The history folder cannot be made: a file stands where it goes.
  test::write_file(tmp.path() / "history", "");
  auto failed = call("save_call", save);
  ASSERT_FALSE(failed.ok());
  // With no record on disk the journal is the only copy of the call, so it must be both present
  // and still readable by the next start.
  EXPECT_TRUE(fs::exists(file("call-1")));
  EXPECT_NE(recovered_at_next_start(), "null");

  // The same request goes through once the folder can be made, so a failed save can simply be
  // tried again.
  fs::remove(tmp.path() / "history");
  ASSERT_TRUE(call("save_call", save).ok());
  EXPECT_TRUE(fs::exists(tmp.path() / "history" / "rec-1.json"));
  EXPECT_FALSE(fs::exists(file("call-1")));
}

TEST_F(JournalCommandsTest, ArgumentsAreCheckedAtTheDoor) {
  // Each message names the argument, the command and what was expected. The upper bound is 2 to
  // the power 53 minus 1, up to which a double holds every integer exactly, and 1.5 is refused
  // rather than rounded.
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"call_journal_open", R"({"id":"c","startedAt":-1})",
       "invalid args `startedAt` for command `call_journal_open`: invalid value: integer `-1`, expected an integer "
       "from 0 to 9007199254740991"},
      {"call_journal_open", R"({"id":"c","startedAt":1.5})",
       "invalid args `startedAt` for command `call_journal_open`: invalid type: floating point `1.5`, expected an "
       "integer from 0 to 9007199254740991"},
      {"call_journal_append", R"({"id":"c","kind":"note","n":0,"entry":{}})",
       "invalid args `kind` for command `call_journal_append`: expected \"turn\" or \"cue\""},
      {"call_journal_append", R"({"id":"c","kind":"turn","entry":{}})",
       "invalid args `n` for command `call_journal_append`: missing field `n`"},
      {"call_journal_discard", R"({})", "invalid args `id` for command `call_journal_discard`: missing field `id`"},
      {"save_call", R"({"record":{"id":"r"},"journal":5})",
       "invalid args `journal` for command `save_call`: invalid type: integer `5`, expected a string or null"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  // The last case holds a record that could be saved by itself. The journal argument has to be
  // checked before the record is written, or the call would be stored while its journal stayed and
  // was offered again.
  EXPECT_FALSE(fs::exists(tmp.path() / "history" / "r.json")) << "a save with bad arguments writes nothing";
}

// The real app, headless, on a data folder of its own: one request line in, its reply line out.
class HeadlessApp {
 public:
  // Makes one pipe for each direction and starts the executable with its standard input and output
  // on them. If the spawn fails, pid_ stays -1 and the destructor signals nothing.
  explicit HeadlessApp(const fs::path& data_home) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The actions run in the order they were added, so the pipes are already on 0 and 1 when the
    // originals close. A child that kept to_child[1] would hold its own input open and never see
    // it end.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    // env holds pointers into this string, so it has to live until the spawn returns. An inherited
    // value is filtered out below, so the child finds just this one.
    std::string home = "XDG_DATA_HOME=" + data_home.string();
    std::vector<char*> env{home.data()};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.push_back(*e);
    }
    env.push_back(nullptr);
    // argv takes pointers to non-const char, so the arguments are writable arrays and not
    // literals.
    char arg0[] = VOCARO_EXE, arg1[] = "--headless";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawn(&pid_, VOCARO_EXE, &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent keeps only its own two ends. With its copy of from_child[1] closed, a read from a
    // dead child meets end of file and doesn't block.
    in_ = to_child[1];
    out_ = ::fdopen(from_child[0], "r");
  }
  // Doesn't wait for a clean exit: a child still running is killed and reaped, so it is gone
  // before the test's temporary folder is removed.
  ~HeadlessApp() {
    if (in_ >= 0) ::close(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would close the same descriptors and signal the same process a second time.
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // The reply to one request; the answers come in order, so the next line is its own.
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
    char* reply = nullptr;
    std::size_t size = 0;
    // With a null pointer and size 0, getline allocates the buffer itself, and the caller has to
    // free it.
    const ssize_t n = ::getline(&reply, &size, out_);
    // The count includes the newline, so n - 1 drops it. At end of file n is -1, and the text
    // returned makes the caller's comparison fail readably.
    std::string out = n > 0 ? std::string(reply, static_cast<std::size_t>(n - 1)) : "no reply";
    std::free(reply);
    return out;
  }

  // Killed as a crash would end it: no exit path runs.
  void kill() {
    ::kill(pid_, SIGKILL);
    // Waiting here means the process is gone before the next start wants the same data folder.
    // Setting pid_ to -1 afterwards keeps the destructor away from a process id the system may
    // have reused.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::FILE* out_ = nullptr;
};

TEST(JournalAcrossACrash, AKilledAppOffersEveryCommittedTurnAtItsNextStartAndSavingItTakesTheJournalAway) {
  test::TempDir tmp;
  const std::string ok = R"(,"ok":true,"value":null})";
  {
    HeadlessApp app(tmp.path());
    ASSERT_EQ(
        app.ask(
            R"({"id":1,"cmd":"call_journal_open","args":{"id":"call-9","startedAt":1700000000000,"owner":"local"}})"),
        R"({"id":1)" + ok);
    const char* entries[] = {
        R"("kind":"turn","n":0,"entry":{"id":"t0","speaker":"user","text":"Hi, is this Dana?","at":800})",
        R"("kind":"cue","n":0,"entry":{"trigger":"Call opening","line":"Ask for two minutes"})",
        R"("kind":"turn","n":1,"entry":{"id":"t1","speaker":"prospect","text":"Speaking, who's this?","at":2300})",
        R"("kind":"turn","n":2,"entry":{"id":"t2","speaker":"user","text":"It's Sam from Nimbrel.","at":4100})",
    };
    // Request 1 was the open, so the appends are 2 to 5. Each reply is awaited before the next
    // request goes out, so all four entries are acknowledged before the kill.
    int id = 2;
    for (const char* entry : entries) {
      const std::string n = std::to_string(id++);
      ASSERT_EQ(app.ask(R"({"id":)" + n + R"(,"cmd":"call_journal_append","args":{"id":"call-9",)" + entry + "}}"),
                R"({"id":)" + n + ok);
    }
    app.kill();
  }
  const fs::path journal = tmp.path() / "ai.nimbrel.vocaro" / "journal" / "call-9.jsonl";
  ASSERT_TRUE(fs::exists(journal));

  HeadlessApp next(tmp.path());
  EXPECT_EQ(next.ask(R"({"id":1,"cmd":"recovered_call"})"),
            R"({"id":1,"ok":true,"value":{"id":"call-9","startedAt":1700000000000,"owner":"local","turns":[)"
            R"({"at":800,"id":"t0","speaker":"user","text":"Hi, is this Dana?"},)"
            R"({"at":2300,"id":"t1","speaker":"prospect","text":"Speaking, who's this?"},)"
            R"({"at":4100,"id":"t2","speaker":"user","text":"It's Sam from Nimbrel."}],)"
            R"("cues":[{"line":"Ask for two minutes","trigger":"Call opening"}]}})");
  // The record's id has nothing to do with the journal's; the journal argument alone ties the save
  // to call-9.
  EXPECT_EQ(
      next.ask(
          R"({"id":2,"cmd":"save_call","args":{"record":{"id":"call-1700000000000-x","startedAt":1700000000000},"journal":"call-9"}})"),
      R"({"id":2)" + ok);
  EXPECT_EQ(next.ask(R"({"id":3,"cmd":"list_calls"})"),
            R"({"id":3,"ok":true,"value":[{"id":"call-1700000000000-x","startedAt":1700000000000}]})");
  // The process that offered the call stops offering it once it is saved, without a restart.
  EXPECT_EQ(next.ask(R"({"id":4,"cmd":"recovered_call"})"), R"({"id":4)" + ok);
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace vocaro
