/*
 * Runs the service's side of the exchange with the app that started it: secrets in, a ready line
 * out, then further input until it ends. Both readers go through read_line, so read_launch_secrets
 * must have returned before watch_input starts on the same stream.
 */
#include "common/supervised.hpp"

#include <cstdio>
#include <optional>
#include <thread>

#include "common/crypto.hpp"

namespace vocaro::services {
namespace {

// One line without its ending; nothing at the end of input.
std::optional<std::string> read_line(std::FILE* in) {
  std::string line;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (c == '\n') return line;
    // Checked before the append, so 4097 characters fit and one more gives nothing, just as the
    // end of input does.
    if (line.size() > 4096) return std::nullopt;  // not a line the app writes
    line.push_back(static_cast<char>(c));
  }
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

Expected<std::map<std::string, std::string, std::less<>>> read_launch_secrets(std::FILE* in) {
  std::map<std::string, std::string, std::less<>> secrets;
  for (;;) {
    auto line = read_line(in);
    if (!line) return fail("launch secrets: the input ended before the empty line that closes them");
    // An empty line comes back as an empty string, not as nothing, which is how the closing line
    // differs from the end of input.
    if (line->empty()) break;
    auto space = line->find(' ');
    if (space == std::string::npos || space == 0 || space + 1 == line->size()) {
      return fail("launch secrets: a line is not \"name value\"");  // never echo it: it may be a secret
    }
    secrets[line->substr(0, space)] = line->substr(space + 1);
  }
  if (!secrets.contains("key")) return fail("launch secrets: no key");
  return secrets;
}

bool launch_key_matches(std::string_view presented, std::string_view expected) {
  // Two empty strings compare equal, hence the separate test of expected.
  return !expected.empty() && crypto::equal_constant_time(presented, expected);
}

void announce_ready(const std::string& host, unsigned short port) {
  std::printf("VOCARO-READY %s:%u\n", host.c_str(), static_cast<unsigned>(port));
  // Into a pipe stdout is fully buffered, so without this the line would wait in the buffer.
  std::fflush(stdout);
}

void watch_input(std::FILE* in, std::function<void(std::string_view)> on_line, std::function<void()> on_end) {
  // The detached thread owns both callbacks and runs them; the stream and whatever the callbacks
  // refer to must outlive it.
  std::thread([in, on_line = std::move(on_line), on_end = std::move(on_end)] {
    while (auto line = read_line(in)) on_line(*line);
    on_end();
  }).detach();
}

}  // namespace vocaro::services
