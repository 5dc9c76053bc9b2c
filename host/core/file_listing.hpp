#pragma once
// The record files of a folder with their size and modification time, in one pass: what the history
// index compares with what it holds. The platform folder supplies the implementation (one system call
// per file on Linux, none beyond the listing on Windows).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vocaro {

struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // in the platform's own units; only compared for equality
  bool operator==(const FileStamp&) const = default;
};

struct ListedFile {
  std::string stem;  // the name without ".json", as UTF-8
  FileStamp stamp;
};

// Any thread. The regular files (links followed) of `dir` whose extension is exactly ".json", in the
// listing's order; empty when the folder cannot be listed.
std::vector<ListedFile> list_json_files(const std::filesystem::path& dir);

// Any thread. The stamp of one regular file (links followed); nullopt when it is not one.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);

}  // namespace vocaro
