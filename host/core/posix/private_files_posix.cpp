/*
 * Keeps the app's files closed to group and others, through the process umask for new files and
 * chmod for existing ones. restrict_new_files stores the user's mask, which with_user_mask puts
 * back for the length of one call. secure_app_data tests two folders, tightens the tree if either
 * is open, and then creates what is absent.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/private_files.hpp"

namespace vocaro::private_files {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthers = 077;

// The mask the user started us with; meaningful once restrict_new_files has run.
mode_t user_mask = 0;
bool restricted = false;

bool tighten(const fs::path& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
  // chmod follows links, so a link is skipped here to leave its target's mode alone.
  if (S_ISLNK(st.st_mode) || (st.st_mode & kOthers) == 0) return false;
  return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace

void restrict_new_files() {
  user_mask = ::umask(kOthers);
  restricted = true;
}

void with_user_mask(const std::function<void()>& fn) {
  // Without this test, user_mask would still be 0 and `fn` would create files with no mask at all.
  if (!restricted) return fn();
  ::umask(user_mask);
  try {
    fn();
  } catch (...) {
    ::umask(kOthers);
    throw;
  }
  ::umask(kOthers);
}

Status create_private_dir(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    // Grows the path one part at a time: /a/b tries /, then /a, then /a/b, and those that exist as
    // folders are passed over.
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(std::strerror(err == EEXIST ? ENOTDIR : err));
  }
  return ok_status();
}

bool is_open_to_others(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & kOthers) != 0;
}

Expected<std::size_t> tighten_tree(const fs::path& dir) {
  // The top folder may itself be a link, so it is followed; entries below it are not.
  std::size_t changed = tighten(dir, /*follow=*/true) ? 1 : 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    if (tighten(it->path(), /*follow=*/false)) ++changed;
  }
  return changed;
}

Status secure_app_data(const fs::path& app_data) {
  // A path that doesn't exist counts as not open, so a first start skips the tightening.
  if (is_open_to_others(app_data) || is_open_to_others(app_data / "history")) {
    auto changed = tighten_tree(app_data);
    if (changed) {
      std::fprintf(stderr, "[vocaro] made %s private to this user (%zu files and folders were open to others)\n",
                   app_data.c_str(), *changed);
    } else {
      std::fprintf(stderr, "[vocaro] couldn't make %s private to this user: %s\n", app_data.c_str(),
                   changed.error().c_str());
    }
  }
  return create_private_dir(app_data / "history");
}

}  // namespace vocaro::private_files
