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

// A rectangle on the desktop in logical pixels: a window's outer frame or a monitor's work area.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

struct WindowPoint {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPoint&) const = default;
};

// Where the full window was, so the compact view can give it back.
struct WindowGeometry {
  WindowRect rect;  // the window's rectangle when not maximized
  bool maximized = false;
};

// The main window's size at start, and its limits, full and compact.
inline constexpr WindowSize kMainStartSize{1100, 720};
inline constexpr WindowSize kMainMinSize{900, 600};
inline constexpr WindowSize kCompactMinSize{360, 200};
// Larger than this is not a compact panel any more.
inline constexpr WindowSize kCompactMaxSize{900, 600};
// The gap the panel keeps from the work area's edge when it is placed without a remembered position.
inline constexpr int kCompactEdgeMargin = 16;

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

  // The compact view. Each maps onto one call of a desktop window API: on Windows GetWindowPlacement,
  // SetWindowPos (with HWND_TOPMOST / HWND_NOTOPMOST for keep-above) and MonitorInfo's work area.
  virtual WindowGeometry geometry() const = 0;
  // The usable rectangle (without panels and task bars) of each monitor, the primary one first.
  virtual std::vector<WindowRect> work_areas() const = 0;
  // Leaves the maximized state, sets the minimum size, moves and resizes the window to `rect`, then
  // maximizes it when `maximized` (`rect` is then where it goes when unmaximized).
  virtual void place(const WindowRect& rect, WindowSize min_size, bool maximized) = 0;
  virtual void set_keep_above(bool above) = 0;
  virtual bool is_keep_above() const = 0;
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

// Where a compact panel of `size` goes: at `wanted` when given, moved inside the work area that holds
// that point (or the nearest one) so the whole panel can be seen; without `wanted`, at the top right of
// the work area that holds `current`'s centre. An empty list of work areas leaves `wanted` (or
// `current`'s corner) as it is.
WindowRect place_compact(WindowSize size, std::optional<WindowPoint> wanted, const WindowRect& current,
                         const std::vector<WindowRect>& work_areas);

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

// Main thread only, once at start. `f` must outlive the bridge. Also registers `app_mark`, the marks
// the page reports while it starts (its first paint), traced when VOCARO_TRACE_STARTUP is set.
void register_shell_facilities(Bridge& bridge, ShellFacilities f);

}  // namespace vocaro
