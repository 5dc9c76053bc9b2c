#include "local/service_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "temp_dir.hpp"

namespace vocaro::local {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(ServiceLog, IsOwnerOnlyAndKeepsAtMostTwoBoundedFiles) {
  test::TempDir dir;
  const auto path = dir.path() / "logs" / "services.log";
  // A file an earlier run left readable by others.
  std::filesystem::create_directories(path.parent_path());
  test::write_file(path, "[coach] from before\n");
  ::chmod(path.c_str(), 0644);

  ServiceLog log(path, 100);
  const std::string line(39, 'x');  // 40 bytes with its newline
  for (int i = 0; i < 7; ++i) log.write(line);
  EXPECT_EQ(mode_of(path), 0600u);
  auto older = path;
  older += ".1";
  EXPECT_EQ(mode_of(older), 0600u);
  EXPECT_LE(std::filesystem::file_size(path), 100u);
  EXPECT_LE(std::filesystem::file_size(older), 100u);
  EXPECT_EQ(test::read_file(path), line + "\n");  // 7 lines: 2 per file, the first file was rotated away
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".2"));
}

}  // namespace
}  // namespace vocaro::local
