/*
 * Writes, appends, renames and reads files through POSIX calls, so that a write reported as done
 * has been synced first. The writing functions open a descriptor and hand it to write_all, which
 * writes, syncs and closes it. The first step that fails ends the call with the system's error
 * text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/durable_file.hpp"

namespace vocaro::durable {
namespace {

std::string os_error(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closing can report a deferred write error, so it is checked on the success path.
  int close() {
    // The number is forgotten even when close fails, so the destructor cannot close a descriptor
    // that another thread has since been given.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_all(Fd& fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A write may take only part of the bytes: if 4 of 10 are taken, p moves on by 4 and left
    // becomes 6. A signal before any byte was written just repeats the call.
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  if (fd.close() != 0) return fail(os_error(errno));
  return ok_status();
}

}  // namespace

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error(errno));
  return write_all(fd, bytes);
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error(errno));
  auto written = write_all(fd, bytes);
  // O_EXCL means this call created the file, so removing the partial one cannot delete an earlier
  // file.
  if (!written) ::unlink(path.c_str());
  return written;
}

Status replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
  // The rename is only durable once the directory itself reaches the disk.
  Fd dir(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has already happened, so a folder that cannot be opened or synced does not turn it
  // into a failure.
  if (dir.get() >= 0) ::fsync(dir.get());
  return ok_status();
}

Status append_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  // O_APPEND places the writes by itself; this offset is kept only to cut a partial append off
  // again.
  const off_t before = ::lseek(fd.get(), 0, SEEK_END);
  if (before < 0) return fail(os_error(errno));
  auto written = write_all(fd, bytes);
  if (!written && fd.get() >= 0) (void)::ftruncate(fd.get(), before);
  return written;
}

Status sync_folder(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  return ok_status();
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
  return ok_status();
}

bool read_whole_file(const std::filesystem::path& path, std::string& out, std::uintmax_t max_bytes) {
  std::error_code ec;
  // Checked before opening, because opening a pipe for reading could block.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  // `out` is still untouched when the file is refused for its size.
  if (size < 0 || static_cast<std::uintmax_t>(size) > max_bytes) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(out.data(), size);
  // A file that shrank meanwhile is read as far as it goes; one that grew is cut and then fails to parse.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

}  // namespace vocaro::durable
