#pragma once
// One running copy per user. The first launch owns the instance; a later launch hands its command line
// and working directory to it and exits.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace vocaro {

// The hand-over between a later launch and the running copy, the same on every platform.
namespace handover_limits {
inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;
// The running copy reads a hand-over on its main thread: a peer gets this long for all of it.
inline constexpr auto kReadBudget = std::chrono::milliseconds(500);
// A later launch waits this long for a busy running copy to listen and acknowledge.
inline constexpr auto kHandoverBudget = std::chrono::seconds(10);
}  // namespace handover_limits

struct Handover {
  std::vector<std::string> args;  // the second launch's command line, program path first
  std::string cwd;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // A descriptor that becomes readable when a later launch knocks; serve it with accept_handover.
  virtual int fd() const = 0;
  // Main thread. Reads one hand-over; nullopt for a peer that is not this user or sent nothing usable, or
  // when no connection could be taken (see accept_failure).
  virtual std::optional<Handover> accept_handover() = 0;
  // Main thread. Why the last accept_handover took no connection at all, as an errno value (EMFILE with
  // every descriptor in use); 0 when it took one or had none to take. Such a knock stays queued and the
  // descriptor readable, so watching it again at once would spin.
  virtual int accept_failure() const { return 0; }
  // Gives the instance up early (before a restart spawns the next copy).
  virtual void release() = 0;
};

struct InstanceClaim {
  std::unique_ptr<SingleInstance> owner;  // set when this process is the running copy
  bool handed_over = false;               // set when another copy took our command line
  // Set when another copy holds the instance but did not take our command line in time (its main
  // thread is busy or stopped): this launch must exit, not start a second copy. Says what failed.
  std::string unresponsive;
};

// Claims the instance in `runtime_dir` (created private to the user). A lock left by a crashed copy
// never blocks: the lock is the kernel's and dies with its process. Fails only when the lock itself
// cannot be created or taken; waits up to 10 s for a running copy that is slow to answer.
Expected<InstanceClaim> claim_instance(const std::string& runtime_dir, const Handover& mine);

// $XDG_RUNTIME_DIR/ai.nimbrel.vocaro, or a private folder under /tmp when that is unset.
std::string default_runtime_dir();

}  // namespace vocaro
