/*
 * Checks the host without a window, which reads one JSON request per line and answers each with
 * one JSON line. The first tests hand single lines to the shell and compare the reply text. The
 * next runs the shell's loop while a second thread emits events into the same output. The last
 * starts the built executable and talks to it through pipes. A reader of a pipe sees its end only
 * when the write ends are closed, so the order of closing, reading and joining matters in both.
 */
#include "shell/headless/headless_shell.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/call_state.hpp"
#include "core/history_store.hpp"
#include "core/host_commands.hpp"
#include "scripted_engine.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace vocaro {
namespace {

// Reads until fread returns nothing. On a pipe this blocks until the last write end is closed.
std::string read_all(std::FILE* f) {
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The newline at the end of the last reply adds no empty line, so the number of entries is the
// number of replies.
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
  Bridge bridge;
  void SetUp() override {
    // The device listing fails with a fixed text, which gives the framing test a command that is
    // found but returns an error.
    register_host_commands(bridge,
                           {calls, history, []() -> CommandResult { return fail("audio backend error: none"); }});
  }
};

// The id can be any JSON value and is sent back as it came; without one the reply says null. A
// request whose cmd is missing or not a string is also answered with a null id, even if it had
// one.
TEST_F(HeadlessTest, RepliesKeepTheIdAndFrameResultsAndErrors) {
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
    EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.request;
  }
}

// A request nested past the host's limit is answered, never recursed into: the part that goes too deep
// reaches the command marked, and the command refuses it in its own words.
TEST_F(HeadlessTest, DeeplyNestedRequestsAreRefusedByTheCommandThatGetsThem) {
  // Balanced brackets, so this is well-formed JSON, only far deeper than the 256 levels named in
  // the reply below. As an id it comes back as null and the command still runs; as the whole line
  // it is simply not an object.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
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
    // The request is over 200,000 characters long, so a failure shows only its beginning.
    EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.request.substr(0, 60);
  }
  // The refused record must not leave a file behind either.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "history" / "deep.json"));
}

// Three threads take part: this one runs the shell and writes the replies, one emits events, and
// one drains the pipe. Each line must come out whole, and the replies must keep their order
// whatever events fall between them.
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
  // The reader has to run while the others write. 200 events of over 3,000 bytes each are more
  // than 600,000 bytes, which a pipe does not hold by default on Linux, so the writers would block
  // for good.
  std::thread reader([&] { drained = read_all(in); });
  std::thread emitter([&] {
    for (int i = 0; i < 200; ++i) shell.emit("vo:transcript", payload);
  });
  EXPECT_EQ(shell.run(bridge), 0);
  emitter.join();
  // Closing comes after the emitter is joined, since that thread still writes to this stream, and
  // before the reader is joined, since the close is what ends its reading.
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
      // The ids were sent as 0 to 199, so each reply's id equals the number of replies seen before
      // it.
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
  // The actions run in the child in the order they were added, so the pipe ends are copied to 0
  // and 1 before the originals are closed. The child must also close its copy of to_child[1], or
  // its own input would never end.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
    posix_spawn_file_actions_addclose(&actions, fd);

  // Gives the child its own data directory, so the test stays out of the user's history. The
  // environment list points into this string, which has to stay unchanged until the spawn.
  std::string data_home = "XDG_DATA_HOME=" + tmp.path().string();
  std::vector<char*> env{data_home.data()};
  for (char** e = environ; *e; ++e) {
    // Drops an XDG_DATA_HOME that is already set, so that the child sees only the one above.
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
  // The output is read to its end before waitpid, because a child blocked on a full pipe would
  // never exit.
  auto lines = split_lines(read_all(out));
  std::fclose(out);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Four lines went in and four replies come out: the garbage line gets an error, and the requests
  // after it are still served.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"id":1,"ok":true,"value":null})");
  EXPECT_EQ(lines[1], R"({"id":null,"ok":false,"error":"request is not valid JSON"})");
  EXPECT_EQ(lines[2], R"({"id":2,"ok":true,"value":[{"business":"Acme","id":"call-1","startedAt":5}]})");
  EXPECT_EQ(lines[3], R"({"id":3,"ok":true,"value":{"name":"Vocaro","version":"0.1.0"}})");
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "ai.nimbrel.vocaro" / "history" / "call-1.json"));
}

}  // namespace
}  // namespace vocaro
