/*
 * Loads a playbook file over the built-in one and hands out the result as a shared pointer to
 * const. The constructor looks at the file once before its watcher thread starts, so the first
 * current() already reflects it. After that refresh() swaps in a whole new Playbook under the
 * mutex, and a reader still holding the old pointer keeps a complete one.
 */
#include "coach/playbook_store.hpp"

#include <fstream>
#include <sstream>

#include "common/settings.hpp"

namespace vocaro::services {

PlaybookStore::PlaybookStore(std::filesystem::path path, std::chrono::milliseconds check_every)
    : path_(std::move(path)), current_(std::make_shared<Playbook>(Playbook::builtin())) {
  if (path_.empty()) return;
  refresh();
  watcher_ = std::thread([this, check_every] {
    std::unique_lock lock(mutex_);
    while (!stop_cv_.wait_for(lock, check_every, [this] { return stopping_; })) {
      // refresh() locks mutex_ itself and the mutex is not recursive, so the watcher must let go
      // first.
      lock.unlock();
      refresh();
      lock.lock();
    }
  });
}

PlaybookStore::~PlaybookStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::shared_ptr<const Playbook> PlaybookStore::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool PlaybookStore::refresh() {
  if (path_.empty()) return false;
  std::error_code ec;
  auto time = std::filesystem::last_write_time(path_, ec);
  auto size = ec ? 0 : std::filesystem::file_size(path_, ec);
  if (ec) {
    std::lock_guard lock(mutex_);
    if (!missing_reported_) {
      log_line("coach",
               "playbook " + path_.string() + " not readable (" + ec.message() + "); using the playbook in use");
      missing_reported_ = true;
    }
    // Forgetting the stamp makes a file that comes back with the same time and size count as
    // changed.
    seen_.reset();
    return false;
  }
  const Stamp stamp{time, size};
  {
    std::lock_guard lock(mutex_);
    if (seen_ && *seen_ == stamp) return false;
  }
  std::ifstream in(path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    // Being replaced right now; the next look sees the finished file.
    return false;
  }
  auto parsed = Playbook::parse(text.str());
  std::lock_guard lock(mutex_);
  // Recorded before the parse result is judged, so a refused file is logged once and not at each
  // check.
  seen_ = stamp;
  missing_reported_ = false;
  if (!parsed) {
    log_line("coach", "playbook " + path_.string() + " refused: " + parsed.error() + "; the playbook in use stays");
    return false;
  }
  // Merged onto the built-in playbook, not the current one, so cards deleted from the file
  // disappear.
  current_ = std::make_shared<Playbook>(Playbook::merged(Playbook::builtin(), *parsed));
  log_line("coach", "playbook " + path_.string() + " loaded: " + std::to_string(parsed->cards().size()) + " cards (" +
                        (parsed->replaces() ? "replacing" : "extending") + " the built-in ones)");
  return true;
}

}  // namespace vocaro::services
