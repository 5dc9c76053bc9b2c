/*
 * Appends lines to a file opened on the first write, renaming it aside when the next line would
 * pass the limit. One mutex covers the check, the rename and the write.
 */
#include "local/service_log.hpp"

#include <system_error>

namespace vocaro::local {

ServiceLog::ServiceLog(std::filesystem::path path, std::uintmax_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

ServiceLog::~ServiceLog() {
  if (file_) std::fclose(file_);
}

// Called with mutex_ held. When the file cannot be opened, file_ stays null and the next write
// tries again.
void ServiceLog::open() {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  file_ = std::fopen(path_.string().c_str(), "ab");
  if (!file_) return;
  // The app creates files owner-only already; a file an earlier run left open is closed here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  size_ = std::filesystem::file_size(path_, ec);
  if (ec) size_ = 0;
}

void ServiceLog::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!file_) open();
  // With a limit of 100 and 90 bytes written, 9 characters plus the newline still fit; 10 rotate
  // first. An empty file takes a line of any length.
  if (file_ && size_ + line.size() + 1 > max_bytes_ && size_ > 0) {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    auto older = path_;
    older += ".1";
    std::filesystem::rename(path_, older, ec);
    open();
  }
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
  size_ += line.size() + 1;
}

}  // namespace vocaro::local
