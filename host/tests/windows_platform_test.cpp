// The Windows platform layers on Windows's own semantics (run under Wine here): where the app's files
// go, what another program holding a call record open does to a save, a save's temporary file, the data
// folder's lock, thread names, one copy per user.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "core/app_paths.hpp"
#include "core/durable_file.hpp"
#include "core/folder_lock.hpp"
#include "core/history_store.hpp"
#include "core/thread_name.hpp"
#include "shell/single_instance.hpp"
#include "temp_dir.hpp"

namespace vocaro {
namespace {
namespace fs = std::filesystem;

// Sets an environment variable for the test's duration, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    _putenv_s(name, value ? value : "");
  }
  ~ScopedEnv() { _putenv_s(name_.c_str(), old_ ? old_->c_str() : ""); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(WindowsAppPaths, FollowAppDataOrTheRoamingFolder) {
  test::TempDir tmp;
  {
    ScopedEnv env("APPDATA", tmp.path().string().c_str());
    EXPECT_EQ(*app_data_dir(), tmp.path() / "ai.nimbrel.vocaro");
  }
  // Unset or relative: the shell's roaming folder, never a folder relative to wherever the app started.
  for (const char* value : {"", "relative\\folder"}) {
    ScopedEnv env("APPDATA", value);
    auto dir = app_data_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_TRUE(dir->is_absolute()) << value << " -> " << dir->string();
    EXPECT_EQ(dir->filename(), "ai.nimbrel.vocaro") << value;
  }
}

// Another program's open handle on a record, as an editor, indexer or scanner holds one.
class Holder {
 public:
  Holder(const fs::path& path, DWORD share)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Holder() { close(); }
  bool open() const { return h_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (open()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

class WindowsHistory : public ::testing::Test {
 protected:
  Json list() { return Json::parse(store.list()->text); }

  test::TempDir tmp;
  fs::path dir = tmp.path() / "history";
  HistoryStore store{[this]() -> Expected<fs::path> { return tmp.path(); }};
};

// Windows will not rename over a file another program has open, even one that shares deletion: the
// save fails with the system's text and the old record stays whole.
TEST_F(WindowsHistory, ARecordHeldOpenFailsItsSaveWithTheSystemTextAndIsKept) {
  ASSERT_TRUE(store.save(Json{{"id", "x"}, {"v", 1}}).ok());
  for (DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    Holder reader(dir / "x.json", share);
    ASSERT_TRUE(reader.open());
    auto saved = store.save(Json{{"id", "x"}, {"v", 2}});
    ASSERT_FALSE(saved.ok()) << share;
    // The message's wording is the system's (Windows and Wine differ); its number is access denied.
    EXPECT_TRUE(saved.error().starts_with("couldn't commit call record: ")) << saved.error();
    EXPECT_TRUE(saved.error().ends_with(". (5)")) << saved.error();
    EXPECT_EQ(list(), Json::parse(R"([{"id":"x","v":1}])")) << share;
  }
  {
    Holder editor(dir / "x.json", FILE_SHARE_READ);
    auto removed = store.remove("x");
    ASSERT_FALSE(removed.ok());
    EXPECT_TRUE(removed.error().starts_with("couldn't delete call record: ")) << removed.error();
    EXPECT_EQ(list(), Json::parse(R"([{"id":"x","v":1}])"));
  }
  // Once the other program lets go, the same save goes through; none of the failed ones left its
  // temporary file.
  auto saved = store.save(Json{{"id", "x"}, {"v", 3}});
  EXPECT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(list(), Json::parse(R"([{"id":"x","v":3}])"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"x.json"});
}

// A save's temporary file is created new (CREATE_NEW): whatever is already at its name, another
// program's file or a link to one, is never written through, and the record stays as it was.
class WindowsTemporaryName : public WindowsHistory {
 protected:
  HistoryStore fixed{[this]() -> Expected<fs::path> { return tmp.path(); }, [] { return std::string("fixed"); }};
  fs::path planted = dir / "x.json.fixed.tmp";

  void expect_refused_and_record_kept() {
    auto saved = fixed.save(Json{{"id", "x"}, {"v", 2}});
    ASSERT_FALSE(saved.ok());
    // The message's wording is the system's; its number is "the file exists".
    EXPECT_TRUE(saved.error().starts_with("couldn't write call record: ")) << saved.error();
    EXPECT_TRUE(saved.error().ends_with(". (80)")) << saved.error();
    EXPECT_EQ(list(), Json::parse(R"([{"id":"x","v":1}])"));
  }
};

TEST_F(WindowsTemporaryName, AFileAlreadyThereIsLeftAsItWas) {
  ASSERT_TRUE(store.save(Json{{"id", "x"}, {"v", 1}}).ok());
  test::write_file(planted, "another program's");
  expect_refused_and_record_kept();
  EXPECT_EQ(test::read_file(planted), "another program's");
}

TEST_F(WindowsTemporaryName, ALinkAlreadyThereIsNotFollowed) {
  ASSERT_TRUE(store.save(Json{{"id", "x"}, {"v", 1}}).ok());
  const fs::path target = tmp.path() / "target.txt";
  test::write_file(target, "the link's target");
  // Wine 8 answers success without making the link; Windows without developer mode refuses a user one.
  const BOOL made = CreateSymbolicLinkW(planted.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(planted.c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system made no symbolic link for this user";
  }
  expect_refused_and_record_kept();
  EXPECT_EQ(test::read_file(target), "the link's target");
}

// One process at a time in a data folder: the lock file is opened sharing nothing, so every other opener
// is refused until the holder lets go, and a holder that ends leaves nothing to clear up.
TEST(WindowsFolderLock, OneHolderAtATimeUntilItLetsGo) {
  test::TempDir tmp;
  auto first = lock_folder(tmp.path());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->lock);
  EXPECT_FALSE(first->held_elsewhere);
  auto second = lock_folder(tmp.path());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->lock);
  EXPECT_TRUE(second->held_elsewhere);
  first->lock.reset();
  auto third = lock_folder(tmp.path());
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_TRUE(third->lock);
}

TEST_F(WindowsHistory, ListingSkipsARecordLockedByAnotherProgramAndKeepsIt) {
  ASSERT_TRUE(store.save(Json{{"id", "a"}, {"startedAt", 1}}).ok());
  ASSERT_TRUE(store.save(Json{{"id", "b"}, {"startedAt", 2}}).ok());
  Holder exclusive(dir / "a.json", 0);
  ASSERT_TRUE(exclusive.open());
  EXPECT_EQ(list(), Json::parse(R"([{"id":"b","startedAt":2}])"));
  exclusive.close();
  EXPECT_EQ(list().size(), 2u);
}

TEST(WindowsDurableFile, ErrorsCarryTheSystemMessage) {
  test::TempDir tmp;
  auto written = durable::write_file(tmp.path() / "missing" / "x.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("(3)"), std::string::npos) << written.error();  // path not found
  EXPECT_FALSE(durable::remove_file(tmp.path() / "nothing.json").ok());
}

TEST(WindowsThreadName, IsWhatDebuggersRead) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get_description) GTEST_SKIP() << "this system has no thread descriptions";
  std::wstring seen;
  // Windows keeps the whole name, unlike Linux's 15 characters.
  std::thread([&] {
    set_current_thread_name("vo-capture-prospect");
    PWSTR text = nullptr;
    if (SUCCEEDED(get_description(GetCurrentThread(), &text)) && text) seen = text;
    LocalFree(text);
  }).join();
  EXPECT_EQ(seen, L"vo-capture-prospect");
}

std::string unique_instance_name() {
  return "vocaro-test-instance-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(std::random_device{}());
}

TEST(WindowsSingleInstance, ALaterLaunchHandsItsLinkToTheRunningCopy) {
  const std::string name = unique_instance_name();
  auto first = claim_instance(name, {{"vocaro"}, "C:\\"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->owner);
  std::optional<Handover> received;
  std::atomic<bool> done{false};
  // The running copy's main loop, looking for a knock between other work.
  std::thread owner([&] {
    while (!done.load()) {
      if (auto h = first->owner->accept_handover()) {
        received = std::move(h);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto second = claim_instance(name, {{"vocaro", "vocaro://auth?token_hash=t"}, "C:\\Users\\someone"});
  done = true;
  owner.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->owner);
  EXPECT_TRUE(second->handed_over) << second->unresponsive;
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, (std::vector<std::string>{"vocaro", "vocaro://auth?token_hash=t"}));
  EXPECT_EQ(received->cwd, "C:\\Users\\someone");

  // Once the running copy lets go, the next launch owns the instance.
  first->owner->release();
  auto next = claim_instance(name, {{"vocaro"}, "C:\\"});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next->owner);
}

TEST(WindowsSingleInstance, ABusyRunningCopyMakesTheLaterLaunchExitNotStartASecond) {
  const std::string name = unique_instance_name();
  auto first = claim_instance(name, {{"vocaro"}, "C:\\"});
  ASSERT_TRUE(first.ok() && first->owner);
  // Never served: the later launch gives up after its budget and says why.
  auto second = claim_instance(name, {{"vocaro", "vocaro://one"}, "C:\\"});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->owner);
  EXPECT_FALSE(second->handed_over);
  EXPECT_EQ(second->unresponsive, "the running copy did not acknowledge the hand-over");
}

// A later launch descheduled between sending its link and reading the answer, as on a busy machine: the
// running copy must not hang up before the answer has been read (a disconnect discards unread bytes).
TEST(WindowsSingleInstance, ALaterLaunchSlowToReadStillGetsTheAnswer) {
  const std::string name = unique_instance_name();
  auto first = claim_instance(name, {{"vocaro"}, "C:\\"});
  ASSERT_TRUE(first.ok() && first->owner);
  std::optional<Handover> received;
  std::atomic<bool> done{false};
  std::thread owner([&] {
    while (!done.load() && !received) {
      received = first->owner->accept_handover();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 100 && pipe == INVALID_HANDLE_VALUE; ++i) {
    pipe = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) WaitNamedPipeW(pipe_name.c_str(), 100);
  }
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string link = "{\"args\":[\"vocaro\",\"vocaro://x\"],\"cwd\":\"C:\\\\\"}\n";
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(pipe, link.data(), static_cast<DWORD>(link.size()), &n, nullptr));
  // Well inside the running copy's read budget, but long after it has written its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  char answer[8] = {};
  BOOL read = ReadFile(pipe, answer, 3, &n, nullptr);
  CloseHandle(pipe);
  done = true;
  owner.join();
  EXPECT_TRUE(read) << "the running copy hung up before its answer was read";
  EXPECT_EQ(std::string(answer, read ? n : 0), "ok\n");
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, (std::vector<std::string>{"vocaro", "vocaro://x"}));
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(WindowsSingleInstance, APipeAlreadyPlantedUnderTheNameIsNeverServed) {
  // Wine 8 creates a second instance of the name regardless of FILE_FLAG_FIRST_PIPE_INSTANCE.
  if (under_wine()) GTEST_SKIP() << "Wine does not refuse a pipe name another server holds";
  const std::string name = unique_instance_name();
  std::wstring pipe_name = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
  HANDLE planted = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                    4096, 4096, 0, nullptr);
  ASSERT_NE(planted, INVALID_HANDLE_VALUE);
  auto claim = claim_instance(name, {{"vocaro"}, "C:\\"});
  CloseHandle(planted);
  ASSERT_FALSE(claim.ok());
  EXPECT_TRUE(claim.error().starts_with("listen for later launches: ")) << claim.error();
}

}  // namespace
}  // namespace vocaro
