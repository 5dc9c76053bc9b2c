/*
 * Lists a folder's JSON files with their size and modification time. Names are gathered first on
 * the calling thread, then looked up into a parallel list of stamps, and the two are joined in the
 * order the folder gave them, which is not sorted. A folder that cannot be opened gives an empty
 * list.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include "core/file_listing.hpp"

namespace vocaro {
namespace {

FileStamp stamp(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::vector<ListedFile> list_json_files(const std::filesystem::path& dir) {
  std::vector<ListedFile> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  const int fd = ::dirfd(d);
  constexpr std::string_view kExt = ".json";
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    // ".json" alone is a dot file without extension, as std::filesystem sees it.
    if (name.size() > kExt.size() && name.ends_with(kExt)) names.emplace_back(name);
  }
  // A long folder's files are looked up on a few threads: each lookup waits on the file system.
  std::vector<std::optional<FileStamp>> stamps(names.size());
  // hardware_concurrency may answer 0, which the clamp raises to 1.
  const std::size_t threads = names.size() < 2048 ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        // Each thread strides through its own indexes, so no slot is shared and no lock is needed:
        // with 4 threads, thread 1 takes 1, 5, 9. Leaving the block joins them all before closedir
        // ends `fd`.
        for (std::size_t i = t; i < names.size(); i += threads) {
          struct stat st;
          if (::fstatat(fd, names[i].c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) stamps[i] = stamp(st);
        }
      });
    }
  }
  ::closedir(d);
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // An empty stamp means the entry vanished or is not a regular file.
    if (!stamps[i]) continue;
    names[i].resize(names[i].size() - kExt.size());
    out.push_back({std::move(names[i]), *stamps[i]});
  }
  return out;
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp(st);
}

}  // namespace vocaro
