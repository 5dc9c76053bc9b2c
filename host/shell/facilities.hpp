#pragma once
// The shell's own commands beside the host's: window actions and read-only queries, the URL opener,
// deep links, process control and the system's secret store. One table, so the page's capability is
// visible in one place.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"
#include "core/expected.hpp"
#include "shell/secret_store.hpp"

namespace vocaro {

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The main window as the page may drive it. Main thread only.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual WindowSize inner_size() const = 0;
  virtual std::string title() const = 0;
};

// Opening things outside the app. Main thread only.
class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  virtual Status open_uri(const std::string& uri) = 0;
  virtual Status reveal(const std::string& path) = 0;
};

// Process control. Main thread only.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

// The current deep link, shared by the launch and the second-instance hand-over. Main thread only.
class DeepLinks {
 public:
  const std::optional<std::string>& current() const { return current_; }
  void set_current(std::string url) { current_ = std::move(url); }

 private:
  std::optional<std::string> current_;
};

// Window actions outside the main window's capability; each is refused and changes nothing.
const std::vector<std::string_view>& refused_window_actions();

// Only web pages, mail and phone links leave the app.
bool is_openable_url(std::string_view url);

// The deep-link rule: the program path plus exactly one argument that parses as a "vocaro:" URL.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args);

struct ShellFacilities {
  WindowControls& window;
  SystemOpener& opener;
  ProcessControl& process;
  DeepLinks& links;
  SecretStore* secrets = nullptr;  // none: the page keeps its session in its own storage
};

// The largest secret the page may store; a sign-in session is a few kilobytes.
inline constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// Main thread only, once at start. `f` must outlive the bridge.
void register_shell_facilities(Bridge& bridge, ShellFacilities f);

}  // namespace vocaro
