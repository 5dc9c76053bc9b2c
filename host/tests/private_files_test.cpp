/*
 * Checks the permission bits that the folder helpers and the history store leave on disk, while
 * the process runs under a permissive umask. Some tests start from nothing and expect owner-only
 * creation; others build an open folder tree and expect secure_app_data to tighten it. Most
 * compare a map of every path and its mode, so an unexpected extra file fails as surely as a wrong
 * mode. Captured stderr shows when the tightening reports itself.
 */
#include "core/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/history_store.hpp"
#include "temp_dir.hpp"

namespace vocaro {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// lstat describes a link itself rather than its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every path under `root` (itself included) with its mode, relative names as keys.
std::map<std::string, mode_t> modes_under(const fs::path& root) {
  std::map<std::string, mode_t> out{{".", mode_of(root)}};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Links are left out because mode changes apply to their targets, not to the links. The
    // iterator does not descend into linked folders by default either.
    if (!e.is_symlink()) out[fs::relative(e.path(), root).string()] = mode_of(e.path());
  }
  return out;
}

// A new user's default mask, under which the app used to leave everything readable to all.
class PrivateFilesTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so it is put back afterwards to keep later tests
  // unaffected. Under 022 an ordinary new folder gets 0755 and a file 0644.
  void SetUp() override { saved_ = ::umask(022); }
  void TearDown() override { ::umask(saved_); }

  // The folder an earlier version left behind: open folders, readable records and web view storage.
  fs::path old_app_folder() {
    fs::path app = tmp.path() / "data" / "ai.nimbrel.vocaro";
    fs::create_directories(app / "history");
    fs::create_directories(app / "webview" / "localstorage");
    write_file(app / "history" / "a.json", "{}");
    write_file(app / "history" / "b.json.tmp", "{}");
    write_file(app / "webview" / "localstorage" / "vocaro-app_localhost_0.localstorage", "sb-token");
    // Gives one file execute bits, so the test can see that tightening keeps the owner's own bits:
    // 0755 becomes 0700, not 0600.
    fs::permissions(app / "history" / "b.json.tmp", fs::perms(0755));
    for (const auto& d : {app, app / "history", app / "webview", app / "webview" / "localstorage"}) {
      fs::permissions(d, fs::perms(0755));
    }
    return app;
  }

  test::TempDir tmp;
  mode_t saved_ = 022;
};

TEST_F(PrivateFilesTest, CreatesMissingFoldersOwnerOnlyAndLeavesExistingOnes) {
  fs::create_directories(tmp.path() / "home");
  fs::permissions(tmp.path() / "home", fs::perms(0755));
  // Three levels are missing here: share, app and history. Each of them has to come out
  // owner-only, not just the last.
  ASSERT_TRUE(private_files::create_private_dir(tmp.path() / "home" / "share" / "app" / "history").ok());
  EXPECT_EQ(mode_of(tmp.path() / "home"), 0755u) << "a folder that was there stays as it was";
  EXPECT_EQ(mode_of(tmp.path() / "home" / "share"), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "home" / "share" / "app" / "history"), 0700u);
  ASSERT_TRUE(private_files::create_private_dir(tmp.path() / "home" / "share").ok()) << "already there is fine";

  write_file(tmp.path() / "blocker", "a file where a folder should be");
  auto blocked = private_files::create_private_dir(tmp.path() / "blocker" / "history");
  ASSERT_FALSE(blocked.ok());
  // The bare system text for ENOTDIR, without a prefix; the history store puts its own step name
  // in front.
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST_F(PrivateFilesTest, HistoryWrittenUnderAnOpenMaskIsOwnerOnly) {
  fs::path app = tmp.path() / "data" / "ai.nimbrel.vocaro";
  HistoryStore store([&]() -> Expected<fs::path> { return app; });
  ASSERT_TRUE(store.save(Json{{"id", "call-1"}, {"business", "Acme Roofing"}}).ok());
  // The second save replaces the first file, and the replacement has to be owner-only as well.
  ASSERT_TRUE(store.save(Json{{"id", "call-1"}, {"business", "Acme Roofing, again"}}).ok());
  EXPECT_EQ(modes_under(tmp.path() / "data"),
            (std::map<std::string, mode_t>{{".", 0700},
                                           {"ai.nimbrel.vocaro", 0700},
                                           {"ai.nimbrel.vocaro/history", 0700},
                                           {"ai.nimbrel.vocaro/history/call-1.json", 0600}}));
}

TEST_F(PrivateFilesTest, AnOldOpenFolderIsTightenedOnceWithOneLogLine) {
  fs::path app = old_app_folder();
  fs::path outside = tmp.path() / "shared.txt";
  write_file(outside, "someone else's file, reached through a link");
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, app / "history" / "link.json");

  testing::internal::CaptureStderr();
  ASSERT_TRUE(private_files::secure_app_data(app).ok());
  std::string log = testing::internal::GetCapturedStderr();
  // Seven is four folders plus three files. The link is not counted, and neither is the file it
  // points to.
  EXPECT_EQ(log, "[vocaro] made " + app.string() + " private to this user (7 files and folders were open to others)\n");
  EXPECT_EQ(modes_under(app), (std::map<std::string, mode_t>{
                                  {".", 0700},
                                  {"history", 0700},
                                  {"history/a.json", 0600},
                                  {"history/b.json.tmp", 0700},
                                  {"webview", 0700},
                                  {"webview/localstorage", 0700},
                                  {"webview/localstorage/vocaro-app_localhost_0.localstorage", 0600},
                              }));
  // Changing the mode through the link would have altered this file, which lies outside the app
  // folder.
  EXPECT_EQ(mode_of(outside), 0644u) << "links are not followed out of the folder";

  // Once: the next start finds nothing open and says nothing.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(private_files::secure_app_data(app).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PrivateFilesTest, AnOpenHistoryFolderAloneAlsoTightensTheTree) {
  fs::path app = old_app_folder();
  // The app folder is already private while history below it is still 0755, so checking the top
  // folder alone would miss this tree.
  fs::permissions(app, fs::perms(0700));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(private_files::secure_app_data(app).ok());
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  // 077 covers the group and other bits, so a zero result means the entry is closed to everyone
  // but its owner.
  for (const auto& [path, mode] : modes_under(app)) EXPECT_EQ(mode & 077, 0u) << path;
}

// Nothing existed, so nothing was open: the folders, history included, are created as 0700 and no
// line is logged.
TEST_F(PrivateFilesTest, AFirstStartCreatesTheFoldersOwnerOnlyAndSaysNothing) {
  fs::path app = tmp.path() / "data" / "ai.nimbrel.vocaro";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(private_files::secure_app_data(app).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(
      modes_under(tmp.path() / "data"),
      (std::map<std::string, mode_t>{{".", 0700}, {"ai.nimbrel.vocaro", 0700}, {"ai.nimbrel.vocaro/history", 0700}}));
}

}  // namespace
}  // namespace vocaro
