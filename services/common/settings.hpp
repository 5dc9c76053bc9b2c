#pragma once
// Command-line flags and environment variables of the services. A flag wins over its variable, which
// wins over the default. Main thread only.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace vocaro::services {

class Settings {
 public:
  // Accepts "--name=value" and "--name value"; anything else is an error naming the argument.
  static Expected<Settings> from_args(int argc, const char* const* argv);

  // The flag `--{flag}`, else the variable `env` when set and non-empty, else nothing.
  std::optional<std::string> get(std::string_view flag, const char* env) const;
  std::string get_or(std::string_view flag, const char* env, std::string fallback) const;
  // A whole number, `fallback` when unset, clamped to [lo, hi]; anything else is an error naming the flag.
  Expected<int> get_int(std::string_view flag, const char* env, int fallback, int lo, int hi) const;
  // A comma-separated list, blanks around items trimmed and empty items dropped; nothing when unset.
  std::optional<std::vector<std::string>> get_list(std::string_view flag, const char* env) const;
  bool has_flag(std::string_view flag) const { return flags_.contains(std::string(flag)); }

 private:
  std::map<std::string, std::string, std::less<>> flags_;
};

// The first step of each service's main: the settings, or the exit code to end with after --help printed
// `usage` (0) or a bad argument was reported on standard error, prefixed with `program` (2).
struct CommandLine {
  std::optional<Settings> settings;
  int exit_code = 0;
};
CommandLine read_command_line(int argc, const char* const* argv, std::string_view program, std::string_view usage);

// "host:port" → parts; a bare port means 127.0.0.1.
struct Endpoint {
  std::string host;
  unsigned short port = 0;
};
Expected<Endpoint> parse_endpoint(std::string_view text);

// The secret shared by the coach (which signs speech tokens) and the speech service (which checks them):
// VOCARO_STT_SECRET when set, else the file "$XDG_RUNTIME_DIR/vocaro/stt-secret", created with fresh
// random bytes and mode 0600 by whichever service starts first (on Windows
// "%LOCALAPPDATA%\ai.nimbrel.vocaro\stt-secret", in the folder only its user may open).
Expected<std::string> load_speech_secret();

// One diagnostic line on standard error; lines of concurrent callers never interleave. Any thread.
void log_line(std::string_view tag, std::string_view text);

}  // namespace vocaro::services
