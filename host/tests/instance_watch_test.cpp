// The running copy serving later launches from a GLib main loop, as its own process so that its
// descriptors can all be taken: a knock it cannot accept stays queued and its socket readable, and the
// loop used to go straight back to it, spinning a core until a descriptor freed.

#include "shell/gtk/instance_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace vocaro {
namespace {

// CPU seconds (user and system) process `pid` has used, from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream in(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) in >> skip;  // state … cmajflt
  unsigned long long utime = 0, stime = 0;
  in >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void write_line(int fd, const std::string& line) { (void)!::write(fd, (line + "\n").data(), line.size() + 1); }

// The first copy: claims the instance in `dir` and serves it with an InstanceWatch, writing each hand-over's
// link and each log line to `report`. Its first hand-over makes it take every descriptor it may open, for
// `exhausted`; then they free.
pid_t run_running_copy(const std::string& dir, int report, std::chrono::milliseconds exhausted) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto claim = claim_instance(dir, {{"vocaro"}, "/"});
  if (!claim.ok() || !claim->owner) ::_exit(1);
  write_line(report, "ready");
  std::vector<int> taken;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  gtk::InstanceWatch watch(
      *claim->owner,
      [&](const Handover& h) {
        write_line(report, h.args.size() > 1 ? h.args[1] : "(no link)");
        if (!taken.empty() || h.args.size() < 2 || h.args[1] != "vocaro://before") return;
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        g_timeout_add(
            static_cast<guint>(exhausted.count()),
            [](gpointer data) -> gboolean {
              for (int fd : *static_cast<std::vector<int>*>(data)) ::close(fd);
              return G_SOURCE_REMOVE;
            },
            &taken);
      },
      [&](const std::string& line) { write_line(report, "log: " + line); });
  g_main_loop_run(loop);
  ::_exit(0);
}

// Reads `report` until it holds `count` lines or 20 s pass.
std::vector<std::string> read_lines(int report, std::size_t count) {
  std::vector<std::string> lines;
  std::string pending;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines.size() < count && std::chrono::steady_clock::now() < give_up) {
    char buf[512];
    ssize_t n = ::read(report, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  return lines;
}

TEST(InstanceWatch, OutOfDescriptorsTheRunningCopyWaitsCalmlyAndTakesTheLaunchOnceTheyFree) {
  test::TempDir tmp;
  const std::string dir = (tmp.path() / "rt").string();
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t first = run_running_copy(dir, report[1], std::chrono::milliseconds(4000));
  ASSERT_GT(first, 0);
  ASSERT_EQ(read_lines(report[0], 1), std::vector<std::string>{"ready"});

  auto before = claim_instance(dir, {{"vocaro", "vocaro://before"}, "/"});
  ASSERT_TRUE(before.ok() && before->handed_over) << (before.ok() ? before->unresponsive : before.error());
  ASSERT_EQ(read_lines(report[0], 1), std::vector<std::string>{"vocaro://before"});

  // Its descriptors are all taken now: this launch's knock waits in the socket's queue.
  std::optional<Expected<InstanceClaim>> during;
  std::thread knock([&] { during = claim_instance(dir, {{"vocaro", "vocaro://during"}, "/"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu_before = cpu_seconds(first);
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu = cpu_seconds(first) - cpu_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  knock.join();
  std::printf("the running copy out of descriptors with a launch waiting: %.1f %% of a core over %.1f s\n",
              100 * cpu / wall, wall);
  EXPECT_LT(cpu / wall, 0.10);

  ASSERT_TRUE(during && during->ok()) << (during ? during->error() : "no answer");
  EXPECT_TRUE((*during)->handed_over) << (*during)->unresponsive;
  const auto lines = read_lines(report[0], 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "log: later launches: accept failed: Too many open files; waiting for descriptors to free, new "
            "connections queue meanwhile");
  EXPECT_TRUE(lines[1].starts_with("log: later launches: accepting again after ")) << lines[1];
  EXPECT_EQ(lines[2], "vocaro://during");

  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  ::close(report[0]);
  ::close(report[1]);
}

}  // namespace
}  // namespace vocaro
