/*
 * Checks on Windows where load_speech_secret keeps the secret, which files it refuses and what it
 * does without a folder. LocalAppData points LOCALAPPDATA at a temporary folder for as long as it
 * lives, so it has to be made before the first load in a test.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/settings.hpp"

namespace vocaro::services {
namespace {

// A per-user application data folder of the test's own, as the services read it.
class LocalAppData {
 public:
  LocalAppData()
      : dir_(std::filesystem::temp_directory_path() / ("vocaro-appdata-" + std::to_string(GetCurrentProcessId()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Setting a variable to an empty string removes it in the C runtime. The secret must be gone
    // from the environment, or it would be used ahead of the file under test.
    _wputenv_s(L"VOCARO_STT_SECRET", L"");
    _wputenv_s(L"LOCALAPPDATA", dir_.wstring().c_str());
  }
  ~LocalAppData() {
    _wputenv_s(L"LOCALAPPDATA", L"");
    std::filesystem::remove_all(dir_);
  }
  // Only the path: the folder above the file is not made here, so a test that plants a file
  // creates it first, while the first test leaves that to load_speech_secret.
  std::filesystem::path file() const { return dir_ / "ai.nimbrel.vocaro" / "stt-secret"; }

 private:
  std::filesystem::path dir_;
};

TEST(SpeechSecretWin, IsCreatedOnceAndSharedThroughTheUsersDataFolder) {
  LocalAppData folder;
  auto first = load_speech_secret();
  auto second = load_speech_secret();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Equal values show that the second load read the stored file and did not make a new secret.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.file()));
}

TEST(SpeechSecretWin, RefusesAFileThatIsNotOneItMade) {
  struct Case {
    const char* name;
    std::string content;  // empty: a folder in its place
    std::string refusal;
  };
  // Refusals name the file through the variable and not through its expanded path, so the expected
  // text is the same on every machine.
  const std::string shown = "%LOCALAPPDATA%\\ai.nimbrel.vocaro\\stt-secret";
  const Case cases[] = {
      {"too short", "short", "speech secret: " + shown + " is shorter than 32 bytes; remove it"},
      {"too long", std::string(200, 'a'), "speech secret: " + shown + " is longer than 128 bytes; remove it"},
      {"a folder", "", "speech secret: " + shown + " is not a regular file; remove it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case; its destructor removes what the case before planted.
    LocalAppData folder;
    std::filesystem::create_directories(folder.file().parent_path());
    if (c.content.empty()) {
      // Creates a folder at the very path where the file belongs.
      std::filesystem::create_directories(folder.file());
    } else {
      std::ofstream(folder.file(), std::ios::binary) << c.content;
    }
    auto secret = load_speech_secret();
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error(), c.refusal);
  }
}

TEST(SpeechSecretWin, TheEnvironmentsSecretComesFirstAndNoFolderIsAnError) {
  LocalAppData folder;
  _wputenv_s(L"VOCARO_STT_SECRET", L"from-the-environment, 32 bytes or more");
  EXPECT_EQ(*load_speech_secret(), "from-the-environment, 32 bytes or more");
  _wputenv_s(L"VOCARO_STT_SECRET", L"");
  // With both sources gone the load must fail and name the two variables that would help.
  _wputenv_s(L"LOCALAPPDATA", L"");
  auto none = load_speech_secret();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "speech secret: set VOCARO_STT_SECRET or LOCALAPPDATA");
}

}  // namespace
}  // namespace vocaro::services
