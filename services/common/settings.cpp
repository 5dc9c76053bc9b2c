/*
 * Turns command-line arguments and environment variables into typed settings, loads the speech
 * secret and writes log lines. from_args fills one map of strings; get looks there and then in the
 * environment, and get_or, get_int and get_list build on it, so precedence is decided in one
 * place. Text is parsed when a value is asked for, so a bad number surfaces from get_int and not
 * from from_args.
 */
#include "common/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "common/secret_file.hpp"

namespace vocaro::services {

Expected<Settings> Settings::from_args(int argc, const char* const* argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--") || arg.size() == 2) return fail("unknown argument: " + std::string(arg));
    arg.remove_prefix(2);
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      // Splits at the first "=", so --a=b=c stores "b=c" under a. A repeated flag keeps its last
      // value.
      s.flags_[std::string(arg.substr(0, eq))] = std::string(arg.substr(eq + 1));
    } else if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
      // The next word is the value unless it starts with "--": "--n -5" stores -5, while "--a --b"
      // stores both names with empty values.
      s.flags_[std::string(arg)] = argv[++i];
    } else {
      s.flags_[std::string(arg)] = "";
    }
  }
  return s;
}

std::optional<std::string> Settings::get(std::string_view flag, const char* env) const {
  // A flag given with an empty value still wins over the variable, whereas an empty variable
  // counts as unset.
  if (auto it = flags_.find(flag); it != flags_.end()) return it->second;
  if (env != nullptr) {
    if (const char* v = std::getenv(env); v != nullptr && *v != '\0') return std::string(v);
  }
  return std::nullopt;
}

std::string Settings::get_or(std::string_view flag, const char* env, std::string fallback) const {
  auto v = get(flag, env);
  return v ? *v : std::move(fallback);
}

Expected<int> Settings::get_int(std::string_view flag, const char* env, int fallback, int lo, int hi) const {
  auto text = get(flag, env);
  if (!text) return std::clamp(fallback, lo, hi);
  int value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be used up, so "80x" fails, as do an empty value and a number too large
  // for int. 99999 with hi at 65535 is no error and becomes 65535.
  if (ec != std::errc{} || end != text->data() + text->size()) {
    return fail("--" + std::string(flag) + ": \"" + *text + "\" is not a whole number");
  }
  return std::clamp(value, lo, hi);
}

std::optional<std::vector<std::string>> Settings::get_list(std::string_view flag, const char* env) const {
  auto text = get(flag, env);
  if (!text) return std::nullopt;
  std::vector<std::string> out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Without a comma the item is everything left and the loop ends. "a, ,b" gives a and b.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

CommandLine read_command_line(int argc, const char* const* argv, std::string_view program, std::string_view usage) {
  auto settings = Settings::from_args(argc, argv);
  if (!settings) {
    std::cerr << program << ": " << settings.error() << "\n";
    return {std::nullopt, 2};
  }
  if (settings->has_flag("help")) {
    std::cout << usage << "See docs/services.md for every setting.\n";
    return {std::nullopt, 0};
  }
  // The code 0 also follows --help, so only the presence of settings tells a caller to go on.
  return {std::move(*settings), 0};
}

Expected<Endpoint> parse_endpoint(std::string_view text) {
  Endpoint ep{"127.0.0.1", 0};
  std::string_view port = text;
  // The last colon splits, so "[::1]:8080" gives port 8080 and host "[::1]", which loses its
  // brackets below. ":8080" leaves the host empty and is refused.
  if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    ep.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (ep.host.size() >= 2 && ep.host.front() == '[' && ep.host.back() == ']') {
      ep.host = ep.host.substr(1, ep.host.size() - 2);
    }
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // value is wider than a port so that 65536 is refused here instead of wrapping to 0 in the cast
  // below.
  if (ec != std::errc{} || end != port.data() + port.size() || value > 65535 || ep.host.empty()) {
    return fail("bad address \"" + std::string(text) + "\": expected host:port");
  }
  ep.port = static_cast<unsigned short>(value);
  return ep;
}

Expected<std::string> load_speech_secret() {
  // Long enough not to be guessed, short enough to be a secret rather than a file's worth of anything.
  constexpr std::size_t kShortest = 32, kLongest = 128;
  // A variable of the wrong length is an error, not a reason to fall back to the file.
  if (const char* v = std::getenv("VOCARO_STT_SECRET"); v != nullptr && *v != '\0') {
    const std::string secret(v);
    const std::string bounds = "; give it " + std::to_string(kShortest) + " to " + std::to_string(kLongest);
    if (secret.size() < kShortest)
      return fail("speech secret: VOCARO_STT_SECRET is shorter than " + std::to_string(kShortest) + " bytes" + bounds);
    if (secret.size() > kLongest)
      return fail("speech secret: VOCARO_STT_SECRET is longer than " + std::to_string(kLongest) + " bytes" + bounds);
    return secret;
  }
  return load_secret_file(kShortest, kLongest);
}

void log_line(std::string_view tag, std::string_view text) {
  static std::mutex mutex;
  // One log line is several stream insertions; the lock shared by all callers keeps them together.
  std::lock_guard lock(mutex);
  std::cerr << '[' << tag << "] " << text << '\n' << std::flush;
}

}  // namespace vocaro::services
