#pragma once
// The host without a window: the same command table over JSON lines on stdin/stdout.
//   request: {"id": <any>, "cmd": "<name>", "args": {...}}
//   reply:   {"id": <same>, "ok": true, "value": <result>} or {"id": <same>, "ok": false, "error": "<text>"}
//   event:   {"event": "<name>", "payload": <json>}

#include <condition_variable>
#include <cstdio>
#include <istream>
#include <mutex>
#include <string>

#include "shell/window_shell.hpp"

namespace vocaro {

class HeadlessShell final : public WindowShell {
 public:
  HeadlessShell(std::istream& in, std::FILE* out) : in_(in), out_(out) {}

  // Main thread. Returns 0 at the end of input.
  int run(Bridge& bridge) override;
  // Any thread. Each line is written whole and flushed.
  void emit(std::string_view event, std::string payload_json) noexcept override;
  // Any thread. Replies are written by whichever thread settles a command, so this runs `fn` at once.
  void post_to_main(std::function<void()> fn) override { fn(); }

  // Hands the reply line for one input line (without the newline) to `reply`, once; exposed for tests.
  static void handle_line(const Bridge& bridge, const std::string& line, const std::function<void(std::string)>& reply);

 private:
  void write_line(const std::string& line) noexcept;

  std::istream& in_;
  std::FILE* out_;
  std::mutex out_mutex_;  // keeps lines from two threads from interleaving
  std::mutex pending_mutex_;
  std::condition_variable settled_;
  int pending_ = 0;  // commands read but not yet answered
};

}  // namespace vocaro
