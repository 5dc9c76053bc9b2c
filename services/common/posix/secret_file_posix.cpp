#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/jwt.hpp"
#include "common/secret_file.hpp"

namespace vocaro::services {

Expected<std::string> load_secret_file(std::size_t shortest, std::size_t longest) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    return fail("speech secret: set VOCARO_STT_SECRET or XDG_RUNTIME_DIR");
  }
  std::string dir = std::string(runtime) + "/vocaro";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("speech secret: mkdir " + dir + ": " + std::strerror(errno));
  }
  std::string path = dir + "/stt-secret";
  // Exclusive create so two services starting together agree on one secret: the loser reads the winner's.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string secret = random_hex(32);
    bool ok = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    ::close(fd);
    if (!ok) return fail("speech secret: write " + path + " failed");
    return secret;
  }
  if (errno != EEXIST) return fail("speech secret: create " + path + ": " + std::strerror(errno));
  // An existing file is trusted only as the one this user's service made: a link, another owner or a
  // mode others can read means someone else may know (or have chosen) the secret.
  for (int attempt = 0; attempt < 50; ++attempt) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("speech secret: open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail("speech secret: " + path + " is not a regular file; remove it");
    }
    if (st.st_uid != ::geteuid()) {
      ::close(fd);
      return fail("speech secret: " + path + " belongs to user " + std::to_string(st.st_uid) +
                  ", not this user; remove it");
    }
    if ((st.st_mode & 077) != 0) {
      ::close(fd);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return fail("speech secret: " + path + " has mode " + mode + ", not 0600; remove it");
    }
    std::string buf(longest + 1, '\0');
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    if (n > static_cast<ssize_t>(longest)) {
      return fail("speech secret: " + path + " is longer than " + std::to_string(longest) + " bytes; remove it");
    }
    if (n >= static_cast<ssize_t>(shortest)) return buf.substr(0, static_cast<std::size_t>(n));
    ::usleep(20000);  // the creator has not finished writing yet
  }
  return fail("speech secret: " + path + " is shorter than " + std::to_string(shortest) + " bytes; remove it");
}

}  // namespace vocaro::services
