/*
 * Checks how the services get their speech secret, their settings and their command line on a
 * POSIX system. The secret tests steer load_speech_secret through VOCARO_STT_SECRET and
 * XDG_RUNTIME_DIR, with files in a temporary folder named after the process. The settings tests
 * parse argument arrays and read values back as text, numbers, lists and endpoints. Environment
 * variables are shared by the whole process, so a test that depends on one sets or clears it
 * before loading.
 */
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
  // The process id keeps runs going on at the same time apart. Whatever an earlier run with the
  // same id left behind is removed first, or the first load would find an old file.
  auto dir = std::filesystem::temp_directory_path() / ("vocaro-secret-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::unsetenv("VOCARO_STT_SECRET");
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto first = load_speech_secret();
  // The second load has to return what the first one stored; a freshly made secret would differ.
  auto second = load_speech_secret();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "vocaro" / "stt-secret").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, which must be read
  // and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // This is 38 bytes, within the accepted 32 to 128. The file from the first load still exists
  // here, so getting this text back shows that the environment comes first.
  const std::string given = "from-the-environment, 32 bytes or more";
  ::setenv("VOCARO_STT_SECRET", given.c_str(), 1);
  EXPECT_EQ(*load_speech_secret(), given);
  ::unsetenv("VOCARO_STT_SECRET");
  ::unsetenv("XDG_RUNTIME_DIR");
  // With both variables gone there is nowhere to look, and the load fails even though the file is
  // still on disk.
  EXPECT_FALSE(load_speech_secret());
  std::filesystem::remove_all(dir);
}

// A folder to plant speech secret files in, as the runtime directory the services read.
class PlantedSecret {
 public:
  // Only points the environment at the folder. Nothing exists on disk until clear() makes the
  // folder, so clear() has to come before write().
  PlantedSecret()
      : dir_(std::filesystem::temp_directory_path() / ("vocaro-secret-checks-" + std::to_string(::getpid()))),
        file_(dir_ / "vocaro" / "stt-secret") {
    ::unsetenv("VOCARO_STT_SECRET");
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~PlantedSecret() {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& file() const { return file_; }
  // Starts again with only the file's folder.
  void clear() const {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(file_.parent_path());
  }
  void write(const std::string& text, mode_t mode) const {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // mode changes. Setting the mode explicitly makes it exact whatever the umask is.
    std::ofstream(file_) << text;
    ::chmod(file_.c_str(), mode);
  }

 private:
  // The order matters: file_ is built from dir_, and members are initialised in the order they are
  // declared.
  std::filesystem::path dir_, file_;
};

// An existing secret file is trusted only as one this user's service made; anything else is refused with a
// line saying what is wrong with it.
TEST(SpeechSecret, AnExistingFileNotPrivateToThisUserOrOfOddLengthIsRefused) {
  const PlantedSecret planted;
  const std::string file = planted.file().string();
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;  // empty: accepted
  };
  const std::string good(64, 'a');
  // Apart from the accepted case, each entry breaks one rule and keeps to the others, so its
  // message can come from that rule alone. The lambdas hold references to planted and good, which
  // outlive the loop below.
  const std::vector<Case> cases{
      {"private, 64 bytes", [&] { planted.write(good, 0600); }, ""},
      {"readable by others", [&] { planted.write(good, 0644); },
       "speech secret: " + file + " has mode 0644, not 0600; remove it"},
      {"too long", [&] { planted.write(std::string(129, 'a'), 0600); },
       "speech secret: " + file + " is longer than 128 bytes; remove it"},
      {"too short", [&] { planted.write("short", 0600); },
       "speech secret: " + file + " is shorter than 32 bytes; remove it"},
      {"a link",
       [&] {
         // The file behind the link is acceptable in length and mode, so the link itself must
         // cause the refusal. The expected ending is the system's text for ELOOP, which open gives
         // for a link at the end of the path under O_NOFOLLOW.
         planted.write(good, 0600);
         std::filesystem::rename(planted.file(), planted.dir() / "elsewhere");
         std::filesystem::create_symlink(planted.dir() / "elsewhere", planted.file());
       },
       "speech secret: open " + file + ": Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    // Starts from an empty folder, so that no mode or link from the case before carries over.
    planted.clear();
    c.plant();
    auto secret = load_speech_secret();
    if (c.error.empty()) {
      // The message after the check is built only when the check fails, so error() is not asked of
      // a successful load.
      EXPECT_TRUE(secret) << c.name << ": " << secret.error();
    } else {
      ASSERT_FALSE(secret) << c.name;
      EXPECT_EQ(secret.error(), c.error) << c.name;
    }
  }
}

// Handing a file to another user takes root.
TEST(SpeechSecret, AnExistingFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the secret file to another user";
  const PlantedSecret planted;
  planted.clear();
  planted.write(std::string(64, 'a'), 0600);
  // The length and mode are acceptable and root can read the file anyway, which leaves the owner
  // as the only ground for refusal. The ids are plain numbers and need no account.
  ASSERT_EQ(::chown(planted.file().c_str(), 12345, 12345), 0);
  auto secret = load_speech_secret();
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(),
            "speech secret: " + planted.file().string() + " belongs to user 12345, not this user; remove it");
}

// A secret given in the environment is held to the same length as a file's.
TEST(SpeechSecret, OneFromTheEnvironmentOfOddLengthIsRefused) {
  struct Case {
    std::string secret;
    std::string error;  // empty: accepted
  };
  // Both limits are tried from each side: 32 and 128 bytes pass, 31 and 129 do not. A refused
  // value must end in its own error, not in a fall back to the secret file.
  const std::vector<Case> cases{
      {std::string(32, 'a'), ""},
      {std::string(128, 'a'), ""},
      {std::string(31, 'a'), "speech secret: VOCARO_STT_SECRET is shorter than 32 bytes; give it 32 to 128"},
      {std::string(129, 'a'), "speech secret: VOCARO_STT_SECRET is longer than 128 bytes; give it 32 to 128"},
  };
  for (const auto& c : cases) {
    ::setenv("VOCARO_STT_SECRET", c.secret.c_str(), 1);
    auto secret = load_speech_secret();
    if (c.error.empty()) {
      ASSERT_TRUE(secret) << c.secret.size() << " bytes: " << secret.error();
      EXPECT_EQ(*secret, c.secret);
    } else {
      ASSERT_FALSE(secret) << c.secret.size() << " bytes";
      EXPECT_EQ(secret.error(), c.error);
    }
  }
  ::unsetenv("VOCARO_STT_SECRET");
}

TEST(Settings, FlagsWinOverTheEnvironmentAndAddressesParse) {
  // Covers the three ways to write a flag: the value as the next argument, the value after an
  // equals sign, and a bare flag with no value.
  const char* argv[] = {"vocaro-coach", "--listen", "0.0.0.0:9000", "--word-pace-ms=20", "--help"};
  auto s = Settings::from_args(5, argv);
  ASSERT_TRUE(s);
  ::setenv("VOCARO_TEST_LISTEN", "127.0.0.1:1", 1);
  EXPECT_EQ(s->get_or("listen", "VOCARO_TEST_LISTEN", "x"), "0.0.0.0:9000");
  // No flag named other was given, so the environment variable is used. The last argument counts
  // only when both are absent.
  EXPECT_EQ(s->get_or("other", "VOCARO_TEST_LISTEN", "x"), "127.0.0.1:1");
  EXPECT_EQ(s->get_or("word-pace-ms", nullptr, "0"), "20");
  EXPECT_TRUE(s->has_flag("help"));
  const char* bad[] = {"vocaro-coach", "listen"};
  // An argument that does not start with dashes and is not the value of a flag makes the whole
  // parse fail.
  EXPECT_FALSE(Settings::from_args(2, bad));

  struct Case {
    std::string text;
    bool ok;
    std::string host;
    unsigned short port;
  };
  // A bare port gets the loopback host, and brackets around an IPv6 address are taken off. 99999
  // is over the largest port, 65535; the last two fail for an empty host and for a port that is
  // not a number.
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
  // The list value has stray spaces and an empty item on purpose, and the number 12x starts with
  // digits but does not end with them.
  const char* argv[] = {"vocaro-stt", "--threads=100", "--idle-timeout-ms", "12x",
                        "--origins",  " a, b,,c ",     "--zero=0"};
  auto s = Settings::from_args(7, argv);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->get_int("threads", nullptr, 2, 1, 64), 64);  // clamped
  // Zero is given, so it is raised to the minimum of 1 and not replaced by the default of 2.
  EXPECT_EQ(*s->get_int("zero", nullptr, 2, 1, 64), 1);
  EXPECT_EQ(*s->get_int("absent", nullptr, 7, 1, 64), 7);
  ::setenv("VOCARO_TEST_NUMBER", "9", 1);
  EXPECT_EQ(*s->get_int("absent", "VOCARO_TEST_NUMBER", 7, 1, 64), 9);
  ::unsetenv("VOCARO_TEST_NUMBER");
  // Numbers out of range are clamped, but text that is not wholly a number is an error that names
  // the flag and quotes the value. Neither the default nor the leading 12 is used.
  auto bad = s->get_int("idle-timeout-ms", nullptr, 10000, 100, 60000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "--idle-timeout-ms: \"12x\" is not a whole number");
  // The text is split at commas, each item is trimmed and empty items are dropped, so " a, b,,c "
  // gives three.
  EXPECT_EQ(*s->get_list("origins", nullptr), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(s->get_list("absent", nullptr));
}

TEST(Settings, TheCommandLineEndsWithHelpOrAnErrorAndAnExitCode) {
  const char* help[] = {"vocaro-coach", "--help"};
  ::testing::internal::CaptureStdout();
  // Asking for help leaves settings empty with exit code 0, so a caller can stop on empty settings
  // and return the code. The line about docs/services.md is added after the usage text passed in.
  auto shown = read_command_line(2, help, "vocaro-coach", "usage: vocaro-coach [--listen HOST:PORT]\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "usage: vocaro-coach [--listen HOST:PORT]\nSee docs/services.md for every setting.\n");
  EXPECT_FALSE(shown.settings);
  EXPECT_EQ(shown.exit_code, 0);

  const char* bad[] = {"vocaro-stt", "threads"};
  ::testing::internal::CaptureStderr();
  auto refused = read_command_line(2, bad, "vocaro-stt", "usage\n");
  // Errors go to stderr behind the program's name, and exit code 2 tells them apart from help.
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
