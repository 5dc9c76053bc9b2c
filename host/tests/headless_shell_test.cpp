/*
 * Tests the headless shell, which reads one JSON request per line and writes one JSON reply per
 * line, with events in between. The first tests call it in the process, through handle_line or
 * through run on streams. The others start the real executable on pipes with a data folder of its
 * own, and look at its replies, its exit status and the files it leaves. Those with two processes
 * at once wait for the first to answer before starting the other, so that it already holds the
 * folder's lock.
 */
#include "shell/headless/headless_shell.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/call_journal.hpp"
#include "core/call_state.hpp"
#include "core/history_store.hpp"
#include "core/host_commands.hpp"
#include "scripted_engine.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace vocaro {
namespace {

// Reads until end of file. On a pipe that comes only when every write end is closed, so the caller
// has to see that its own copy gets closed or this never returns.
std::string read_all(std::FILE* f) {
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// A newline at the very end adds no empty line, so the number of lines is the number of replies.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HeadlessTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::EngineLog log;
  test::ScriptedEngine engine{log};
  CallState calls{engine};
  HistoryStore history{[this]() -> Expected<std::filesystem::path> { return tmp.path(); }};
  CallJournal journal{[this]() -> Expected<std::filesystem::path> { return tmp.path(); }};
  Bridge bridge;
  void SetUp() override {
    // The device callback fails with a fixed text, which lets a test check that an error from
    // behind a command reaches the reply unchanged.
    register_host_commands(
        bridge, {calls, history, journal, []() -> CommandResult { return fail("audio backend error: none"); }});
  }
};

TEST_F(HeadlessTest, RepliesKeepTheIdAndFrameResultsAndErrors) {
  // The id comes back as it was sent, be it a number, a string or an object, and a missing one
  // becomes null. When cmd is missing or isn't a string the reply carries null too, although those
  // requests had the ids 5 and 6.
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"id":1,"cmd":"app_info"})", R"({"id":1,"ok":true,"value":{"name":"Vocaro","version":"0.1.0"}})"},
      {R"({"id":"a","cmd":"app_info","args":{}})",
       R"({"id":"a","ok":true,"value":{"name":"Vocaro","version":"0.1.0"}})"},
      {R"({"id":{"n":[1,2]},"cmd":"stop_call","args":null})", R"({"id":{"n":[1,2]},"ok":true,"value":null})"},
      {R"({"cmd":"list_calls"})", R"({"id":null,"ok":true,"value":[]})"},
      {R"({"id":2,"cmd":"set_muted","args":{"muted":"no"}})",
       R"({"id":2,"ok":false,"error":"invalid args `muted` for command `set_muted`: invalid type: string \"no\", expected a boolean"})"},
      {R"({"id":3,"cmd":"nope"})", R"({"id":3,"ok":false,"error":"command nope not found"})"},
      {R"({"id":4,"cmd":"list_audio_devices"})", R"({"id":4,"ok":false,"error":"audio backend error: none"})"},
      {R"(not json)", R"({"id":null,"ok":false,"error":"request is not valid JSON"})"},
      {R"([1,2])", R"({"id":null,"ok":false,"error":"request is not a JSON object"})"},
      {R"({"id":5,"cmd":7})", R"({"id":null,"ok":false,"error":"request has no string `cmd`"})"},
      {R"({"id":6})", R"({"id":null,"ok":false,"error":"request has no string `cmd`"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> replies;
    HeadlessShell::handle_line(bridge, c.request, [&](std::string r) { replies.push_back(std::move(r)); });
    // Comparing the whole vector also checks that a request gets exactly one reply.
    EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.request;
  }
}

// A request nested past the host's limit is answered, never recursed into: the part that goes too deep
// reaches the command marked, and the command refuses it in its own words.
TEST_F(HeadlessTest, DeeplyNestedRequestsAreRefusedByTheCommandThatGetsThem) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The same deep value is met differently by place: a record is refused for its depth, a boolean
  // argument for its type, and an id is answered as null while its command still runs. As the
  // whole request it is refused for not being an object.
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {R"({"id":1,"cmd":"save_call","args":{"record":{"id":"deep","x":)" + deep + "}}}",
       R"({"id":1,"ok":false,"error":"couldn't serialize call record: nested deeper than 256 levels"})"},
      {R"({"id":2,"cmd":"set_muted","args":{"muted":)" + deep + "}}",
       R"({"id":2,"ok":false,"error":"invalid args `muted` for command `set_muted`: invalid type: a sequence, expected a boolean"})"},
      {R"({"cmd":"app_info","id":)" + deep + "}",
       R"({"id":null,"ok":true,"value":{"name":"Vocaro","version":"0.1.0"}})"},
      {deep, R"({"id":null,"ok":false,"error":"request is not a JSON object"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> replies;
    HeadlessShell::handle_line(bridge, c.request, [&](std::string r) { replies.push_back(std::move(r)); });
    // The requests are over 200000 characters long, so a failure prints only the start.
    EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.request.substr(0, 60);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "history" / "deep.json"));
}

// One thread runs the request loop while another emits events to the same stream. Every line must
// still parse by itself, and none may be lost.
TEST_F(HeadlessTest, EventsFromOtherThreadsNeverInterleaveWithReplies) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* out = ::fdopen(fds[1], "w");
  std::FILE* in = ::fdopen(fds[0], "r");
  std::string script;
  for (int i = 0; i < 200; ++i)
    script += R"({"id":)" + std::to_string(i) +
              R"(,"cmd":"app_info"})"
              "\n";
  std::istringstream input(script);
  HeadlessShell shell(input, out);

  std::string payload = Json(std::string(3000, 'x')).dump();  // longer than an atomic pipe write
  std::string drained;
  // The reader has to run alongside the writers: 200 events of about 3000 characters make some
  // 600000 bytes, more than a pipe holds by default, and with nobody reading both writers would
  // block.
  std::thread reader([&] { drained = read_all(in); });
  std::thread emitter([&] {
    for (int i = 0; i < 200; ++i) shell.emit("vo:transcript", payload);
  });
  // The loop returns at the end of the input, perhaps while the emitter is still writing, so out
  // is closed only after that thread is joined. Closing it gives the reader its end of file, and
  // joining the reader before the close would hang.
  EXPECT_EQ(shell.run(bridge), 0);
  emitter.join();
  std::fclose(out);
  reader.join();
  std::fclose(in);

  int replies = 0, events = 0;
  for (const auto& line : split_lines(drained)) {
    Json j = Json::parse(line);  // throws on a torn line
    if (j.contains("event")) {
      EXPECT_EQ(j["event"], "vo:transcript");
      EXPECT_EQ(j["payload"].get<std::string>().size(), 3000u);
      ++events;
    } else {
      // The count so far is also the id expected next, so replies must come in the order 0 to 199,
      // while events may fall anywhere among them.
      EXPECT_EQ(j["id"], replies);
      ++replies;
    }
  }
  EXPECT_EQ(replies, 200);
  EXPECT_EQ(events, 200);
}

// The real executable, driven through pipes like a script would drive it.
TEST(HeadlessProcess, ServesCommandsUntilEndOfInputAndExitsZero) {
  test::TempDir tmp;
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These run in the child in the order they are added, so both pipes are in place on 0 and 1
  // before the original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
    posix_spawn_file_actions_addclose(&actions, fd);

  std::string data_home = "XDG_DATA_HOME=" + tmp.path().string();
  // The array holds pointers into data_home and the test's own environment, and both must stay in
  // place until the spawn returns. The inherited data folder is left out, so the child can't reach
  // the tester's real one.
  std::vector<char*> env{data_home.data()};
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.push_back(*e);
  }
  env.push_back(nullptr);
  char arg0[] = VOCARO_EXE, arg1[] = "--headless";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, VOCARO_EXE, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);

  // The script is far smaller than a pipe's buffer, so one write takes it all before the child has
  // read anything. The bad line stands between good ones to show that it is answered and the loop
  // goes on.
  std::string script = R"({"id":1,"cmd":"save_call","args":{"record":{"id":"call-1","startedAt":5,"business":"Acme"}}})"
                       "\n"
                       "garbage\n"
                       R"({"id":2,"cmd":"list_calls"})"
                       "\n"
                       R"({"id":3,"cmd":"app_info"})"
                       "\n";
  ASSERT_EQ(::write(to_child[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(to_child[1]);  // end of input: the host must exit on its own

  std::FILE* out = ::fdopen(from_child[0], "r");
  // The output is read to its end before the wait. The other way round, a child blocked on a full
  // pipe and a parent waiting for its exit would hold each other up.
  auto lines = split_lines(read_all(out));
  std::fclose(out);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit status means something only after a normal exit, so death by a signal has to be ruled
  // out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Four input lines give four replies in the same order, the bad line included, which is answered
  // with a null id.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"id":1,"ok":true,"value":null})");
  EXPECT_EQ(lines[1], R"({"id":null,"ok":false,"error":"request is not valid JSON"})");
  EXPECT_EQ(lines[2], R"({"id":2,"ok":true,"value":[{"business":"Acme","id":"call-1","startedAt":5}]})");
  EXPECT_EQ(lines[3], R"({"id":3,"ok":true,"value":{"name":"Vocaro","version":"0.1.0"}})");
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "ai.nimbrel.vocaro" / "history" / "call-1.json"));
}

// Two headless hosts on one data folder would write one history: the second is turned away while the
// first runs, with a line saying why, and starts once the first has gone.
TEST(HeadlessProcess, ASecondHostOnTheSameDataFolderExitsWithAReason) {
  test::TempDir tmp;
  std::string data_home = "XDG_DATA_HOME=" + tmp.path().string();
  std::vector<char*> env{data_home.data()};
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.push_back(*e);
  }
  env.push_back(nullptr);
  // A host with its standard input held open (it serves until end of input), or with none.
  auto launch = [&](int stdin_fd, int stdout_fd, int stderr_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    // A negative descriptor leaves that stream as the test process has it.
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    char arg0[] = VOCARO_EXE, arg1[] = "--headless";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = -1;
    // The fatal ASSERT macros return without a value, so a lambda that returns a process id has to
    // use EXPECT.
    EXPECT_EQ(posix_spawn(&pid, VOCARO_EXE, &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  auto wait_exit = [](pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // No exit status is negative, so -1 tells an end by a signal from every normal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Close-on-exec, so no host holds another's pipe open (dup2 into 0, 1 and 2 clears the flag there).
  int first_in[2], first_out[2], said[2];
  ASSERT_EQ(::pipe2(first_in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(first_out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
  pid_t first = launch(first_in[0], first_out[1], -1);
  ::close(first_in[0]);
  ::close(first_out[1]);
  // The first holds the folder once it answers a command.
  const std::string ping = R"({"id":1,"cmd":"app_info"})"
                           "\n";
  ASSERT_EQ(::write(first_in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  char answered = 0;
  // This blocks until the first byte of the reply arrives. The rest can stay in the pipe, since
  // only the fact of an answer matters here.
  ASSERT_EQ(::read(first_out[0], &answered, 1), 1);

  // Gives end of input at once, so a host that does get the folder serves nothing and exits with
  // 0, as the third one does below.
  int empty_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t second = launch(empty_in, -1, said[1]);
  ::close(said[1]);
  std::FILE* err = ::fdopen(said[0], "r");
  // This read ends when the second host exits, since the test's own copy of the write end is
  // already closed.
  const std::string reason = read_all(err);
  std::fclose(err);
  EXPECT_EQ(wait_exit(second), 1);
  EXPECT_EQ(reason, "vocaro: another copy of Vocaro is using " + (tmp.path() / "ai.nimbrel.vocaro").string() +
                        ". Close it, then start Vocaro again.\n");

  ::close(first_in[1]);
  // The first host has met the end of its input by now. Waiting for its exit before the third
  // starts makes sure that the folder is free again.
  EXPECT_EQ(wait_exit(first), 0);
  ::close(first_out[0]);
  pid_t third = launch(empty_in, -1, -1);
  EXPECT_EQ(wait_exit(third), 0);
  ::close(empty_in);
}

// The desktop app takes the data folder's lock as a headless host does. Beside a headless host it is turned
// away with the same line, before it removes anything: it used to remove every temporary file at its start,
// the host's save under way included. Only the folder's holder removes what a crash left.
TEST(HeadlessProcess, ADesktopAppBesideItIsTurnedAwayAndLeavesItsSaveUnderWayAlone) {
  test::TempDir tmp;
  const auto folder = tmp.path() / "ai.nimbrel.vocaro";
  const auto history = folder / "history";
  std::filesystem::create_directories(history);
  std::filesystem::create_directories(tmp.path() / "run");
  const auto crashed = history / "call-1.json.crashed.tmp";
  // The unnamed stream is closed at the end of the statement, so the file is complete before any
  // host starts.
  std::ofstream(crashed) << "{";
  // Its own data and runtime folders, and no display: the desktop app exits before it would open a window.
  std::vector<std::string> settings{"XDG_DATA_HOME=" + tmp.path().string(),
                                    "XDG_RUNTIME_DIR=" + (tmp.path() / "run").string()};
  std::vector<char*> env;
  // The pointers go into the strings in settings, so that vector must not change or go away before
  // the last launch.
  for (auto& setting : settings) env.push_back(setting.data());
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    // The two folders were given new values above. The display variables and the services address
    // are dropped with nothing in their place, so the tester's own session doesn't reach the
    // child.
    if (!var.starts_with("XDG_DATA_HOME=") && !var.starts_with("XDG_RUNTIME_DIR=") && !var.starts_with("DISPLAY=") &&
        !var.starts_with("WAYLAND_DISPLAY=") && !var.starts_with("VOCARO_SERVICES_URL="))
      env.push_back(*e);
  }
  env.push_back(nullptr);
  auto launch = [&](bool headless, int stdin_fd, int stdout_fd, int stderr_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    char arg0[] = VOCARO_EXE, arg1[] = "--headless";
    // Without the headless flag the second entry is null, which already ends the list, so the
    // program gets its name alone.
    char* argv[] = {arg0, headless ? arg1 : nullptr, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, VOCARO_EXE, &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  // Takes over stderr_read and closes it. It reads everything the process said until that process
  // exits, then collects the exit status.
  auto finish = [](pid_t pid, int stderr_read) {
    std::FILE* err = ::fdopen(stderr_read, "r");
    std::string said = read_all(err);
    std::fclose(err);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
  };

  int host_in[2], host_out[2], host_err[2], app_err[2];
  for (int* p : {host_in, host_out, host_err, app_err}) ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const pid_t host = launch(true, host_in[0], host_out[1], host_err[1]);
  // The test's copies of the child's ends are closed here. If host_err[1] stayed open, finish
  // would wait for an end of file that never comes.
  for (int fd : {host_in[0], host_out[1], host_err[1]}) ::close(fd);
  const std::string ping = R"({"id":1,"cmd":"app_info"})"
                           "\n";
  ASSERT_EQ(::write(host_in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  char answered = 0;
  ASSERT_EQ(::read(host_out[0], &answered, 1), 1);
  // By the time the host answers, its cleaning at the start is over. A temporary file made after
  // this point can therefore be lost only to the desktop app, which is what the test is after.
  EXPECT_FALSE(std::filesystem::exists(crashed)) << "the folder's holder removes what a crash left";

  // The host's save under way: its temporary file, not yet renamed over the record.
  const auto under_way = history / "call-2.json.underway.tmp";
  std::ofstream(under_way) << "{";
  const int no_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t app = launch(false, no_input, -1, app_err[1]);
  ::close(app_err[1]);
  const auto [app_code, app_said] = finish(app, app_err[0]);
  // The status and the message alone wouldn't show that the app kept its hands off the folder, so
  // the unfinished file is looked for as well.
  EXPECT_EQ(app_code, 1);
  EXPECT_EQ(app_said,
            "vocaro: another copy of Vocaro is using " + folder.string() + ". Close it, then start Vocaro again.\n");
  EXPECT_TRUE(std::filesystem::exists(under_way));

  ::close(host_in[1]);
  const auto [host_code, host_said] = finish(host, host_err[0]);
  EXPECT_EQ(host_code, 0);
  // The count is 1 because only the crashed file was there when the host started; the one under
  // way was made after its cleaning. The text is read here, after the host has exited, since
  // reading its stderr goes on until then.
  EXPECT_NE(host_said.find("[vocaro] removed 1 unfinished call record files\n"), std::string::npos) << host_said;
  ::close(host_out[0]);
  ::close(no_input);
}

}  // namespace
}  // namespace vocaro

namespace vocaro {
namespace {

// The headless host run once over `script` with `env_extra` added; answers its reply lines by id.
std::map<int, Json> run_headless(const std::vector<std::string>& env_extra, const std::string& script) {
  // The function returns a value, so its checks are EXPECT ones and a failed step doesn't end it.
  int to_child[2], from_child[2];
  EXPECT_EQ(::pipe(to_child), 0);
  EXPECT_EQ(::pipe(from_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  // The strings are copied because the environment array wants pointers to non-const char, which a
  // const vector can't give. The copy lives until the function returns, well past the spawn.
  std::vector<std::string> owned = env_extra;
  std::vector<char*> env;
  for (auto& e : owned) env.push_back(e.data());
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    // Inherited values of both variables are dropped even when env_extra doesn't set them, so a
    // run never falls back on the tester's own folders.
    if (!var.starts_with("XDG_DATA_HOME=") && !var.starts_with("VOCARO_EXPORT_DIR=")) env.push_back(*e);
  }
  env.push_back(nullptr);
  char arg0[] = VOCARO_EXE, arg1[] = "--headless";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, VOCARO_EXE, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The whole script goes out before any reply is read, so scripts and their replies are meant to
  // stay small enough for the pipes' buffers.
  EXPECT_EQ(::write(to_child[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  ::close(to_child[1]);
  std::FILE* out = ::fdopen(from_child[0], "r");
  auto lines = split_lines(read_all(out));
  std::fclose(out);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::map<int, Json> replies;
  for (const auto& line : lines) {
    Json reply = Json::parse(line);
    // Replies with a null id, such as the answer to a line that isn't JSON, are left out. If an id
    // comes twice, the later reply replaces the earlier one.
    if (reply.contains("id") && reply["id"].is_number()) replies[reply["id"].get<int>()] = reply;
  }
  return replies;
}

// Two runs share one data folder. The first fills the history and its index; then the record files
// are changed with no host running, and the second run must answer from the files as they now are.
TEST(HeadlessProcess, ServesHistoryFromItsIndexAcrossRestartsAndExportsIntoTheExportFolder) {
  test::TempDir tmp;
  const auto data = tmp.path() / "data";
  const auto exports = tmp.path() / "exports";
  std::filesystem::create_directories(exports);
  const std::vector<std::string> env{"XDG_DATA_HOME=" + data.string(), "VOCARO_EXPORT_DIR=" + exports.string()};
  // Each line of the raw string is one request, and its final newline ends the last of them.
  auto first = run_headless(
      env,
      R"({"id":1,"cmd":"save_call","args":{"record":{"id":"call-1","startedAt":5,"business":"Acme Roofing","turns":[{"text":"the gutters leak"}]}}}
{"id":2,"cmd":"save_call","args":{"record":{"id":"call-2","startedAt":9,"note":"send the brochure"}}}
{"id":3,"cmd":"list_call_summaries"}
{"id":4,"cmd":"search_calls","args":{"query":"gutter"}}
{"id":5,"cmd":"get_call","args":{"id":"call-2"}}
{"id":6,"cmd":"export_file","args":{"suggestedName":"../calls.csv","contents":"date,note\r\n"}}
)");
  ASSERT_EQ(first.size(), 6u);
  for (int id : {1, 2, 3, 4, 5, 6}) EXPECT_TRUE(first[id]["ok"].get<bool>()) << first[id].dump();
  const Json& summaries = first[3]["value"];
  // The latest start comes first: call-2 started at 9 and call-1 at 5, so call-2 is at position 0.
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0]["id"], "call-2");
  EXPECT_EQ(summaries[1]["business"], "Acme Roofing");
  // The query is a shorter form of the word in the turn's text, so part of a word is enough here.
  // The where field tells which part of the record matched.
  EXPECT_EQ(first[4]["value"]["results"][0]["id"], "call-1");
  EXPECT_EQ(first[4]["value"]["results"][0]["where"], "transcript");
  EXPECT_EQ(first[5]["value"], Json::parse(R"({"id":"call-2","note":"send the brochure","startedAt":9})"));
  // The suggested name tries to climb out of the folder with ../, and only its last part is kept,
  // so the file lands directly in the export folder.
  EXPECT_EQ(first[6]["value"], (Json{{"saved", true}, {"path", (exports / "calls.csv").string()}}));
  EXPECT_EQ(test::read_file(exports / "calls.csv"), "date,note\r\n");
  const auto index_file = data / "ai.nimbrel.vocaro" / "history-index.db";
  ASSERT_TRUE(std::filesystem::exists(index_file));
  // The index holds text from the calls, and only its owner may read or write it. The mask leaves
  // the ordinary permission bits for the comparison.
  EXPECT_EQ(std::filesystem::status(index_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // While the app is closed: one record edited by hand, one deleted, one added.
  const auto history = data / "ai.nimbrel.vocaro" / "history";
  test::write_file(history / "call-1.json", R"({"id":"call-1","startedAt":5,"note":"the roofer came back"})");
  std::filesystem::remove(history / "call-2.json");
  test::write_file(history / "call-3.json", R"({"id":"call-3","startedAt":1,"prospect":"Zoë"})");
  // This new process finds an index that still describes the files as the first run left them.
  auto second = run_headless(env, R"({"id":1,"cmd":"list_call_summaries"}
{"id":2,"cmd":"search_calls","args":{"query":"roofer"}}
{"id":3,"cmd":"search_calls","args":{"query":"gutter"}}
{"id":4,"cmd":"search_calls","args":{"query":"zoe"}}
{"id":5,"cmd":"get_call","args":{"id":"call-2"}}
)");
  std::vector<std::string> ids;
  for (const auto& s : second[1]["value"]) ids.push_back(s["id"]);
  // The deleted call-2 is gone and the added call-3 is listed. call-1 comes first, with a start of
  // 5 against 1.
  EXPECT_EQ(ids, (std::vector<std::string>{"call-1", "call-3"}));
  // The edit gave call-1 a note with the new word and took away its turns. The new word is
  // therefore found once and the old one no longer, so the index drops replaced text as well as
  // adding what is new.
  EXPECT_EQ(second[2]["value"]["results"].size(), 1u);
  EXPECT_EQ(second[3]["value"]["results"].size(), 0u);
  // The query is in plain lower case while the stored name has a capital and an accented letter,
  // so the search ignores both differences. A match in the prospect field is reported as contact.
  EXPECT_EQ(second[4]["value"]["results"][0]["where"], "contact");
  EXPECT_EQ(second[5]["error"], "call not found");
}

}  // namespace
}  // namespace vocaro
