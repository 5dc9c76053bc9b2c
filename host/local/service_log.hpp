#pragma once
// The local services' diagnostic lines (and the supervisor's own), in one file in the app's data folder:
// owner-only, since the lines carry pieces of transcripts, and bounded: past `max_bytes` the file moves
// to "{name}.1" (replacing an older one) and a new one begins.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace vocaro::local {

class ServiceLog {
 public:
  static constexpr std::uintmax_t kDefaultMaxBytes = 1024 * 1024;

  explicit ServiceLog(std::filesystem::path path, std::uintmax_t max_bytes = kDefaultMaxBytes);
  ~ServiceLog();
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // Appends one line (a newline is added). Any thread; a file that cannot be written loses the line.
  void write(std::string_view line);
  const std::filesystem::path& path() const { return path_; }

 private:
  void open();

  std::filesystem::path path_;
  std::uintmax_t max_bytes_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;  // under mutex_
  std::uintmax_t size_ = 0;    // under mutex_
};

}  // namespace vocaro::local
