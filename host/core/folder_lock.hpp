#pragma once
// One process at a time in a data folder: a lock file inside it, held by the desktop app (after its
// single-instance check, which covers copies of one user's app) and by a headless host (tests, scripts)
// alike, so no two of them ever write one history. The lock is the kernel's and dies with its process, so
// a crash never leaves it behind.

#include <filesystem>
#include <memory>

#include "core/expected.hpp"

namespace vocaro {

class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

struct FolderClaim {
  std::unique_ptr<FolderLock> lock;  // set when this process holds the folder
  bool held_elsewhere = false;       // set when another process does
};

// Any thread. Takes the lock of `dir` (which must exist) without waiting; fails only when the lock file
// cannot be opened, naming why.
Expected<FolderClaim> lock_folder(const std::filesystem::path& dir);

}  // namespace vocaro
