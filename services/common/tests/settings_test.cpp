#include "common/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vocaro::services {
namespace {

TEST(SpeechSecret, IsCreatedOncePrivatelyAndSharedThroughTheRuntimeDirectory) {
  auto dir = std::filesystem::temp_directory_path() / ("vocaro-secret-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::unsetenv("VOCARO_STT_SECRET");
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto first = load_speech_secret();
  auto second = load_speech_secret();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "vocaro" / "stt-secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ::setenv("VOCARO_STT_SECRET", "from-the-environment", 1);
  EXPECT_EQ(*load_speech_secret(), "from-the-environment");
  ::unsetenv("VOCARO_STT_SECRET");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(load_speech_secret());
  std::filesystem::remove_all(dir);
}

// An existing secret file is trusted only as one this user's service made; anything else is refused with a
// line saying what is wrong with it.
TEST(SpeechSecret, AnExistingFileNotPrivateToThisUserOrOfOddLengthIsRefused) {
  auto dir = std::filesystem::temp_directory_path() / ("vocaro-secret-checks-" + std::to_string(::getpid()));
  const auto file = dir / "vocaro" / "stt-secret";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;  // empty: accepted
  };
  auto write = [&](const std::string& text, mode_t mode) {
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
  };
  const std::string good(64, 'a');
  const std::vector<Case> cases{
      {"private, 64 bytes", [&] { write(good, 0600); }, ""},
      {"readable by others", [&] { write(good, 0644); },
       "speech secret: " + file.string() + " has mode 0644, not 0600; remove it"},
      {"another user's",
       [&] {
         write(good, 0600);
         ::chown(file.c_str(), 12345, 12345);
       },
       "speech secret: " + file.string() + " belongs to user 12345, not this user; remove it"},
      {"too long", [&] { write(std::string(129, 'a'), 0600); },
       "speech secret: " + file.string() + " is longer than 128 bytes; remove it"},
      {"too short", [&] { write("short", 0600); },
       "speech secret: " + file.string() + " is shorter than 32 bytes; remove it"},
      {"a link",
       [&] {
         write(good, 0600);
         std::filesystem::rename(file, dir / "elsewhere");
         std::filesystem::create_symlink(dir / "elsewhere", file);
       },
       "speech secret: open " + file.string() + ": Too many levels of symbolic links"},
  };
  ::unsetenv("VOCARO_STT_SECRET");
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(file.parent_path());
    c.plant();
    auto secret = load_speech_secret();
    if (c.error.empty()) {
      EXPECT_TRUE(secret) << c.name << ": " << secret.error();
    } else {
      ASSERT_FALSE(secret) << c.name;
      EXPECT_EQ(secret.error(), c.error) << c.name;
    }
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(dir);
}

TEST(Settings, FlagsWinOverTheEnvironmentAndAddressesParse) {
  const char* argv[] = {"vocaro-coach", "--listen", "0.0.0.0:9000", "--word-pace-ms=20", "--help"};
  auto s = Settings::from_args(5, argv);
  ASSERT_TRUE(s);
  ::setenv("VOCARO_TEST_LISTEN", "127.0.0.1:1", 1);
  EXPECT_EQ(s->get_or("listen", "VOCARO_TEST_LISTEN", "x"), "0.0.0.0:9000");
  EXPECT_EQ(s->get_or("other", "VOCARO_TEST_LISTEN", "x"), "127.0.0.1:1");
  EXPECT_EQ(s->get_or("word-pace-ms", nullptr, "0"), "20");
  EXPECT_TRUE(s->has_flag("help"));
  const char* bad[] = {"vocaro-coach", "listen"};
  EXPECT_FALSE(Settings::from_args(2, bad));

  struct Case {
    std::string text;
    bool ok;
    std::string host;
    unsigned short port;
  };
  for (const auto& c : std::vector<Case>{{"8080", true, "127.0.0.1", 8080},
                                         {"0.0.0.0:80", true, "0.0.0.0", 80},
                                         {"[::1]:8081", true, "::1", 8081},
                                         {"host:99999", false, "", 0},
                                         {":80", false, "", 0},
                                         {"a:b", false, "", 0}}) {
    auto ep = parse_endpoint(c.text);
    ASSERT_EQ(static_cast<bool>(ep), c.ok) << c.text;
    if (ep) {
      EXPECT_EQ(ep->host, c.host);
      EXPECT_EQ(ep->port, c.port);
    }
  }
}

TEST(Settings, NumbersAndListsReadTheSameWayForBothServices) {
  const char* argv[] = {"vocaro-stt", "--threads=100", "--idle-timeout-ms", "12x",
                        "--origins",  " a, b,,c ",     "--zero=0"};
  auto s = Settings::from_args(7, argv);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->get_int("threads", nullptr, 2, 1, 64), 64);  // clamped
  EXPECT_EQ(*s->get_int("zero", nullptr, 2, 1, 64), 1);
  EXPECT_EQ(*s->get_int("absent", nullptr, 7, 1, 64), 7);
  ::setenv("VOCARO_TEST_NUMBER", "9", 1);
  EXPECT_EQ(*s->get_int("absent", "VOCARO_TEST_NUMBER", 7, 1, 64), 9);
  ::unsetenv("VOCARO_TEST_NUMBER");
  auto bad = s->get_int("idle-timeout-ms", nullptr, 10000, 100, 60000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "--idle-timeout-ms: \"12x\" is not a whole number");
  EXPECT_EQ(*s->get_list("origins", nullptr), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(s->get_list("absent", nullptr));
}

TEST(Settings, TheCommandLineEndsWithHelpOrAnErrorAndAnExitCode) {
  const char* help[] = {"vocaro-coach", "--help"};
  ::testing::internal::CaptureStdout();
  auto shown = read_command_line(2, help, "vocaro-coach", "usage: vocaro-coach [--listen HOST:PORT]\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "usage: vocaro-coach [--listen HOST:PORT]\nSee docs/services.md for every setting.\n");
  EXPECT_FALSE(shown.settings);
  EXPECT_EQ(shown.exit_code, 0);

  const char* bad[] = {"vocaro-stt", "threads"};
  ::testing::internal::CaptureStderr();
  auto refused = read_command_line(2, bad, "vocaro-stt", "usage\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vocaro-stt: unknown argument: threads\n");
  EXPECT_FALSE(refused.settings);
  EXPECT_EQ(refused.exit_code, 2);

  const char* fine[] = {"vocaro-stt", "--listen", "0.0.0.0:9"};
  auto read = read_command_line(3, fine, "vocaro-stt", "usage\n");
  ASSERT_TRUE(read.settings);
  EXPECT_EQ(read.settings->get_or("listen", nullptr, ""), "0.0.0.0:9");
}

}  // namespace
}  // namespace vocaro::services
