/*
 * Claims a folder for one holder through an flock on its .lock file. The descriptor lives in the
 * returned lock object, and closing it gives the claim up; the file itself stays behind.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/folder_lock.hpp"

namespace vocaro {
namespace {

class FlockLock final : public FolderLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Expected<FolderClaim> lock_folder(const std::filesystem::path& dir) {
  const auto path = dir / ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    // Another holder is an answer, not an error: no lock, and the flag set.
    if (err == EWOULDBLOCK) return FolderClaim{nullptr, true};
    return fail("lock " + path.string() + ": " + std::strerror(err));
  }
  return FolderClaim{std::make_unique<FlockLock>(fd), false};
}

}  // namespace vocaro
