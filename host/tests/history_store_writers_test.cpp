// The history folder as other processes and other users of the machine meet it: a second host saving the
// same record, a link planted where a save writes, a huge file among the records.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/history_store.hpp"
#include "core/json_depth.hpp"
#include "temp_dir.hpp"

namespace vocaro {
namespace {

namespace fs = std::filesystem;

// This process's peak resident memory in kB, from /proc/self/status.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    long value = 0;
    if (key == "VmHWM:" && status >> value) return value;
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

class HistoryWriters : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path dir = data / "history";
  HistoryStore::DataDirResolver resolve = [this]() -> Expected<fs::path> { return data; };
};

// Two hosts on one folder each save the same record 300 times while a third process reads it: every read
// finds a whole record (with one shared temporary name the second writer truncated the first one's file,
// which was then renamed into place empty).
TEST_F(HistoryWriters, TwoProcessesSavingOneRecordThreeHundredTimesLeaveEveryReadWhole) {
  HistoryStore store(resolve);
  ASSERT_TRUE(store.save(Json{{"id", "call-1"}, {"writer", "none"}}).ok());
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> writers;
  for (const char* name : {"first", "second"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char start;
      (void)!::read(go[0], &start, 1);
      HistoryStore mine([&]() -> Expected<fs::path> { return data; });
      // Large enough that a write takes a while: a reader or another writer lands in the middle of it.
      Json record{{"id", "call-1"}, {"writer", name}, {"transcript", std::string(256 * 1024, 'w')}};
      int failures = 0;
      for (int i = 0; i < 300; ++i) {
        record["n"] = i;
        failures += mine.save(record).ok() ? 0 : 1;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // both start now

  int reads = 0, broken = 0;
  std::string first_broken;
  std::vector<int> statuses(writers.size(), -1);
  // Bounded: 300 saves each take a few seconds at most.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (bool running = true; running && std::chrono::steady_clock::now() < give_up;) {
    std::ifstream in(dir / "call-1.json", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++reads;
    if (parse_json(text).is_discarded()) {
      if (broken++ == 0) first_broken = text.substr(0, 60);
    }
    running = false;
    for (std::size_t i = 0; i < writers.size(); ++i) {
      if (statuses[i] == -1 && ::waitpid(writers[i], &statuses[i], WNOHANG) == 0) {
        statuses[i] = -1;
        running = true;
      }
    }
  }
  for (std::size_t i = 0; i < writers.size(); ++i) {
    if (statuses[i] == -1) {
      ::kill(writers[i], SIGKILL);
      ::waitpid(writers[i], &statuses[i], 0);
    }
    EXPECT_TRUE(WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == 0) << "writer " << i << " had failed saves";
  }
  std::printf("%d reads while two processes saved 300 times each; %d not whole\n", reads, broken);
  EXPECT_EQ(broken, 0) << "first: \"" << first_broken << "\"";
  // Nothing is left but the record.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Another user of the machine plants a link where a save writes its temporary file; the link's target
// must never be written.
TEST_F(HistoryWriters, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  struct Case {
    std::string name;
    std::string link;           // in the history folder
    HistoryStore::TempTag tag;  // this save's temporary name
    bool saves;
  };
  const std::vector<Case> cases{
      // The name every save used to share.
      {"at the name saves once shared", "call-1.json.tmp", HistoryStore::random_temp_tag, true},
      // A name guessed right: the save fails rather than write through the link.
      {"at this save's own name", "call-1.json.guessed.tmp", [] { return std::string("guessed"); }, false},
  };
  for (const auto& c : cases) {
    test::TempDir case_dir;
    const fs::path history = case_dir.path() / "history";
    fs::create_directories(history);
    const fs::path victim = case_dir.path() / "victim.txt";
    test::write_file(victim, "precious");
    fs::create_symlink(victim, history / c.link);
    HistoryStore store([&]() -> Expected<fs::path> { return case_dir.path(); }, c.tag);
    auto saved = store.save(Json{{"id", "call-1"}});
    EXPECT_EQ(saved.ok(), c.saves) << c.name;
    EXPECT_EQ(test::read_file(victim), "precious") << c.name;
    EXPECT_TRUE(fs::is_symlink(history / c.link)) << c.name;
  }
}

TEST_F(HistoryWriters, AOneGigabyteSparseRecordFileIsSkippedWithoutBeingRead) {
  HistoryStore store(resolve);
  ASSERT_TRUE(store.save(Json{{"id", "small"}}).ok());
  {
    std::ofstream big(dir / "big.json", std::ios::binary);
    big << R"({"id":"big","pad":")";
  }
  fs::resize_file(dir / "big.json", std::uintmax_t{1} << 30);
  const long before = peak_rss_kb();
  auto listed = store.list();
  ASSERT_TRUE(listed.ok());
  const long grew = peak_rss_kb() - before;
  std::printf("listing beside a 1 GiB record file raised peak memory by %ld kB\n", grew);
  EXPECT_EQ(Json::parse(listed->text), Json::parse(R"([{"id":"small"}])"));
  EXPECT_LT(grew, 64 * 1024);
}

}  // namespace
}  // namespace vocaro
