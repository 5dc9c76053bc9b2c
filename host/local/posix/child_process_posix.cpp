/*
 * Runs a service as a child process with its three standard streams on pipes, and makes the random
 * secrets. ChildProcess::start forks, sets up the child's descriptors, execs the program and
 * writes its input; the PosixChild it returns then owns the app's pipe ends. Standard output is
 * read on demand by read_line, while a thread of its own drains standard error. Signals and
 * reaping share one mutex and the recorded end, so a process id is not signalled once it has been
 * reaped.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/thread_name.hpp"
#include "local/child_process.hpp"

namespace vocaro::local {
namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second call do nothing, as when stop() has run before the destructor
// calls it again.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Status of a program that returned 3 gives "exit code 3" and 3; one ended by SIGKILL gives
// "killed by signal 9" and no code, so it cannot match kCannotStartExitCode.
ChildEnd describe_status(int status) {
  if (WIFEXITED(status)) return {"exit code " + std::to_string(WEXITSTATUS(status)), WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {"killed by signal " + std::to_string(WTERMSIG(status)), std::nullopt};
  return {"ended", std::nullopt};
}

class PosixChild final : public ChildProcess {
 public:
  // Takes over the descriptors. The reader thread alone uses and closes `err`, so it is not kept
  // as a field.
  PosixChild(pid_t pid, int in, int out, int err, std::function<void(const std::string&)> on_line)
      : pid_(pid), in_(in), out_(out) {
    reader_ = std::thread([err, on_line = std::move(on_line)] {
      set_current_thread_name("vo-svc-log");
      std::string pending;
      char buf[4096];
      for (;;) {
        // Read even when there is no callback, as a full pipe would block the program on its next
        // write.
        ssize_t n = ::read(err, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        // One read may hold several lines or part of one: "a\nb" reports "a" and keeps "b" for the
        // next read.
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          if (on_line) on_line(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
      }
      // The last line may come without a newline before the stream ends.
      if (!pending.empty() && on_line) on_line(pending);
      ::close(err);
    });
  }

  ~PosixChild() override {
    // A program that has already been reaped gets no signal, and the wait returns at once.
    // Otherwise it has two seconds to leave by itself before SIGKILL.
    stop();
    if (!wait_end(std::chrono::milliseconds(2000))) {
      kill();
      (void)wait_end(std::chrono::milliseconds(5000));
    }
    close_fd(out_);
    // The program's descendants could hold its error output open; they got the same signals.
    if (reader_.joinable()) reader_.join();
  }

  Expected<std::string> read_line(Clock::time_point deadline, const StopSignal& stop) override {
    for (;;) {
      // Looked at before the stop signal and the deadline, so a line already received is still
      // returned after either.
      if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
        std::string line = out_buffer_.substr(0, nl);
        out_buffer_.erase(0, nl + 1);
        return line;
      }
      if (stop.raised()) return fail("the app is ending");
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return fail("no ready line in time");
      // The stop signal's descriptor is polled too, so raising it wakes the wait early.
      pollfd waits[2] = {{out_, POLLIN, 0}, {static_cast<int>(stop.handle()), POLLIN, 0}};
      int r = ::poll(waits, 2, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      // On a timeout or a stop alone there is nothing to read; the checks at the top of the loop
      // then choose the error.
      if (r <= 0 || waits[0].revents == 0) continue;
      char buf[512];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of output fails the call even if part of a line is buffered.
      if (n <= 0) return fail("it ended before it was ready");
      out_buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::optional<ChildEnd> wait_end(std::chrono::milliseconds wait) override {
    // Held across waitpid and the recording of the end, so signal() cannot run between the two.
    std::lock_guard lock(reap_mutex_);
    if (ended_) return ended_;
    const auto deadline = Clock::now() + wait;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        ended_ = describe_status(status);
        return ended_;
      }
      // No status can be had any more, for instance because the child was already reaped; recorded
      // as an end so that later calls stop asking and signalling.
      if (r < 0 && errno != EINTR) {
        ended_ = ChildEnd{"ended", std::nullopt};
        return ended_;
      }
      // Checked after waitpid, so a zero wait still polls once.
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void stop() override {
    close_fd(in_);
    signal(SIGTERM);
  }
  void kill() override { signal(SIGKILL); }
  int id() const override { return pid_; }

 private:
  void signal(int sig) {
    std::lock_guard lock(reap_mutex_);
    // A reaped id may already be another process's.
    if (!ended_) ::kill(pid_, sig);
  }

  pid_t pid_;
  // The program's standard input, held open until stop() closes it; -1 from then on.
  int in_;
  int out_;
  // Output received after the last line returned, kept for the next read_line.
  std::string out_buffer_;
  std::thread reader_;
  std::mutex reap_mutex_;
  // Set once, under reap_mutex_, and returned by each later wait_end.
  std::optional<ChildEnd> ended_;
};

bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

}  // namespace

Expected<std::unique_ptr<ChildProcess>> ChildProcess::start(ChildSpec spec) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    // Copied before the closes below, which may change errno.
    const std::string reason = std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return fail("pipe: " + reason);
  }
  // Path and arguments are built before the fork, because allocating in the child could wait
  // forever on a lock another thread held.
  const std::string program = spec.program.string();
  std::vector<std::string> words;
  words.push_back(spec.program.filename().string());
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  // These pointers lead into `words`, which must not change until exec.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const int listener = spec.listener;

  pid_t pid = ::fork();
  if (pid < 0) {
    const std::string reason = std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    return fail("fork: " + reason);
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: the parent has other threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the app died before the signal was armed
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Out of the way of the descriptors set below, whatever number it has in the app.
    const int held = listener >= 0 ? ::fcntl(listener, F_DUPFD, 10) : -1;
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The copy dup2 makes has no close-on-exec flag, so it survives exec; `held`, numbered 10 or
    // higher, is closed with the rest.
    if (held >= 0) ::dup2(held, 3);
    // Nothing else of the app's (its display connection, its files) goes to the service.
    ::syscall(SYS_close_range, held >= 0 ? 4U : 3U, ~0U, 0U);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The secrets fit a pipe's buffer, so this never blocks on a program that does not read yet.
  std::size_t written = 0;
  while (written < spec.input.size()) {
    ssize_t n = ::write(in[1], spec.input.data() + written, spec.input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // A failed exec still gets here: the child exits with 127, which wait_end reports as "exit code
  // 127".
  return std::unique_ptr<ChildProcess>(new PosixChild(pid, in[1], out[0], err[0], std::move(spec.on_error_line)));
}

// start() places the listener at 3 whatever its number in the app.
int listener_number_in_child(int) { return 3; }

std::string random_secret() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // May deliver fewer bytes than asked, so the loop continues from `got`.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // no randomness at all: nothing safe to go on with
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: byte 0xAF becomes "af".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace vocaro::local
