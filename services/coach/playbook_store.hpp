#pragma once
// The playbook in use: the built-in one, with the user's playbook file laid over it when a path is given.
// The file is checked once a second and reloaded when it changes; a file that does not parse is refused
// with a log line naming the problem, and the playbook in use stays.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "coach/playbook.hpp"

namespace vocaro::services {

class PlaybookStore {
 public:
  // Empty `path`: the built-in playbook only, and no watching. Any thread.
  explicit PlaybookStore(std::filesystem::path path, std::chrono::milliseconds check_every = std::chrono::seconds(1));
  ~PlaybookStore();
  PlaybookStore(const PlaybookStore&) = delete;
  PlaybookStore& operator=(const PlaybookStore&) = delete;

  // The playbook to coach with now. Any thread.
  std::shared_ptr<const Playbook> current() const;

  // Reloads when the file changed since the last look; answers true when a new playbook was taken up.
  // The watcher calls it; tests may too. Any thread.
  bool refresh();

 private:
  struct Stamp {
    std::filesystem::file_time_type time;
    std::uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Playbook> current_;
  std::optional<Stamp> seen_;  // the file as last looked at (loaded or refused)
  bool missing_reported_ = false;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace vocaro::services
