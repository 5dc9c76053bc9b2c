#pragma once
// A service program started by the app, ended with it. The platform folder supplies the implementation
// (posix/: fork and exec with a parent-death signal; win/: CreateProcessW in a Job object that ends its
// programs when the app's last handle to it closes, also when the app is killed).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "local/stop_signal.hpp"

namespace vocaro::local {

// The exit code of a service that cannot serve at all (its model does not load): not worth a "coming
// back" notice, but an error that names the log.
inline constexpr int kCannotStartExitCode = 3;

struct ChildEnd {
  std::string text;  // "exit code 1", "killed by signal 9"
  std::optional<int> exit_code;
};

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name; never secrets (others can read them)
  std::string input;              // written to its standard input, which then stays open until it ends
  // Each line it writes on standard error, from a reader thread of its own.
  std::function<void(const std::string&)> on_error_line;
  // A listening socket it inherits (as its descriptor 3 on Linux, the same handle on Windows); -1: none.
  int listener = -1;
};

class ChildProcess {
 public:
  // Starts `spec.program`. It ends when this object is destroyed, and also when the app dies: on Linux it
  // gets SIGKILL when the thread that started it ends, so start it from a thread that lives while it runs.
  static Expected<std::unique_ptr<ChildProcess>> start(ChildSpec spec);
  // Ends the program (SIGTERM or its input closed, then a kill after a grace) and reaps it. Any thread.
  virtual ~ChildProcess() = default;

  // The next line on its standard output; an error when it ended first, `deadline` passed or `stop` was
  // raised.
  virtual Expected<std::string> read_line(std::chrono::steady_clock::time_point deadline, const StopSignal& stop) = 0;
  // Waits at most `wait` for it to end; how it ended, if it did.
  virtual std::optional<ChildEnd> wait_end(std::chrono::milliseconds wait) = 0;
  // Asks it to end (closes its input and, on Linux, sends SIGTERM); `kill` ends it at once.
  virtual void stop() = 0;
  virtual void kill() = 0;
  virtual int id() const = 0;
};

// The number the started program knows the listening socket `listener` by, for its --listen-fd.
int listener_number_in_child(int listener);

// A fresh secret of 32 random bytes as 64 hex digits, from the operating system's generator.
std::string random_secret();

}  // namespace vocaro::local
