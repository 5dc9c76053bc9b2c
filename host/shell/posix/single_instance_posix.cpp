#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/identity.hpp"
#include "core/json.hpp"
#include "core/json_depth.hpp"
#include "shell/single_instance.hpp"

namespace vocaro {
namespace {

using namespace handover_limits;

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string os_error(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Creates `dir` private to this user, or checks that an existing one is ours and private: the socket
// in it accepts command lines, so nobody else may plant one there.
Status private_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("create runtime dir"));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error("inspect runtime dir"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return fail("runtime dir " + dir + " is not this user's folder");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(os_error("restrict runtime dir"));
  return ok_status();
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads until the peer's end of stream; false when the deadline passes first or the text grows too long.
bool read_until_eof(int fd, std::string& out, Clock::time_point deadline) {
  char buf[4096];
  while (out.size() < kMaxHandoverBytes) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, ms_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return false;
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, ms_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class PosixInstance final : public SingleInstance {
 public:
  PosixInstance(int lock_fd, int listen_fd, std::string socket_path)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}
  ~PosixInstance() override { release(); }

  int fd() const override { return listen_fd_; }
  int accept_failure() const override { return accept_failure_; }

  std::optional<Handover> accept_handover() override {
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // The socket is non-blocking: nothing queued is no failure.
      accept_failure_ = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
      return std::nullopt;
    }
    accept_failure_ = 0;
    std::optional<Handover> out;
    ucred peer{};
    socklen_t len = sizeof peer;
    std::string text;
    // This runs on the main thread: one budget for the whole exchange, however the peer trickles.
    const auto deadline = Clock::now() + kReadBudget;
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid() &&
        read_until_eof(conn, text, deadline)) {
      Json msg = parse_json(text);
      if (msg.is_object() && msg.contains("args") && msg["args"].is_array()) {
        Handover h;
        for (const auto& a : msg["args"]) {
          if (a.is_string()) h.args.push_back(a.get<std::string>());
        }
        if (msg.contains("cwd") && msg["cwd"].is_string()) h.cwd = msg["cwd"].get<std::string>();
        out = std::move(h);
        write_all(conn, "ok\n", deadline);
      }
    }
    ::close(conn);
    return out;
  }

  void release() override {
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());
      listen_fd_ = -1;
    }
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);  // drops the flock
      lock_fd_ = -1;
    }
  }

 private:
  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
  int accept_failure_ = 0;
};

// Hands our command line to the copy that holds the lock. Fails only when that copy does not take it in
// time: it may still be starting (not listening yet), or its main thread may be busy or stopped.
Status hand_over(const std::string& socket_path, const Handover& mine) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return fail("socket path too long");
  Json msg{{"args", mine.args}, {"cwd", mine.cwd}};
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto deadline = Clock::now() + kHandoverBudget;
  std::string last_error;
  while (true) {
    // Non-blocking, so a full backlog (an owner that stopped accepting) is a retry, not a hang.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(os_error("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Once connected, the copy will read this whenever its loop comes round: never send it twice.
      bool sent = write_all(fd, text, deadline) && ::shutdown(fd, SHUT_WR) == 0;
      std::string ack;
      bool acked = sent && read_until_eof(fd, ack, deadline) && ack == "ok\n";
      ::close(fd);
      if (acked) return ok_status();
      return fail("the running copy did not acknowledge the hand-over");
    }
    last_error = os_error("connect to the running copy");
    ::close(fd);
    if (Clock::now() >= deadline) return fail(last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string default_runtime_dir() {
  std::string id(identity::kIdentifier);
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/" + id;
  return "/tmp/" + id + "-" + std::to_string(::getuid());
}

Expected<InstanceClaim> claim_instance(const std::string& runtime_dir, const Handover& mine) {
  if (auto made = private_dir(runtime_dir); !made) return std::move(made).take_error();
  std::string lock_path = runtime_dir + "/instance.lock";
  std::string socket_path = runtime_dir + "/instance.sock";

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(os_error("open instance lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return fail(std::string("lock instance: ") + std::strerror(err));
    // Another copy holds the lock: it runs, so this launch never starts a second one.
    if (auto handed = hand_over(socket_path, mine); !handed) return InstanceClaim{nullptr, false, handed.error()};
    return InstanceClaim{nullptr, true, {}};
  }

  // We own the lock, so a socket file still there belongs to a copy that died.
  ::unlink(socket_path.c_str());
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) {
    ::close(lock_fd);
    return fail("socket path too long");
  }
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    std::string why = os_error("listen for later launches");
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return fail(why);
  }
  return InstanceClaim{std::make_unique<PosixInstance>(lock_fd, listen_fd, socket_path), false, {}};
}

}  // namespace vocaro
