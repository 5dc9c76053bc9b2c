#pragma once
// The main window on Windows without its web view: a frameless top-level window that keeps the system's
// snapping, minimize animation and shadow, resizes from a thin frame around the web view, answers its
// minimum size, runs work posted from other threads, and is what the page drives as WindowControls.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/expected.hpp"
#include "shell/facilities.hpp"
#include "shell/webview2/ui_queue.hpp"

namespace vocaro::webview2 {

// Posted to the window to run what the UiQueue holds.
inline constexpr UINT kRunQueueMessage = WM_APP + 1;
// The timer that looks for a later launch's hand-over.
inline constexpr UINT_PTR kHandoverTimer = 1;

// The frame around the web view that the pointer resizes the window from, in logical pixels; the
// corners reach further along each edge so they are easy to grab.
inline constexpr int kResizeFrame = 4;
inline constexpr int kResizeCorner = 16;

// What the window procedure answers WM_NCHITTEST with, for a pointer at `cursor` (screen pixels) over a
// window at `window` (screen pixels) whose resize frame is `frame` and corners `corner` pixels wide.
// A maximized window has no frame to resize from.
LRESULT hit_test(POINT cursor, const RECT& window, int frame, int corner, bool maximized);

// The smallest outer size the window may be dragged to: the window has no system frame, so its
// outer size is its inner size, `min_logical` at `dpi`.
POINT min_track_size(WindowSize min_logical, UINT dpi);

// Logical pixels at `dpi` to physical, and back, rounding to the nearest.
int to_physical(int logical, UINT dpi);
int to_logical(int physical, UINT dpi);

struct MainWindowEvents {
  // The client area changed size, or the window was maximized or restored.
  std::function<void()> resized;
  // The window moved: the web view's pop-ups must follow it.
  std::function<void()> moved;
  // The window got the keyboard focus: hand it to the web view.
  std::function<void()> focused;
  // The hand-over timer fired.
  std::function<void()> tick;
  // WM_CLOSE (the page's Close, Alt+F4, the taskbar): false keeps the window open. Empty: it closes.
  std::function<bool()> close_requested;
  // WM_QUERYENDSESSION: the session is about to end (logout, shutdown); the answer is always yes.
  std::function<void()> session_ending;
  // WM_ENDSESSION with the session really ending: the process ends once this returns.
  std::function<void()> session_ended;
  // WM_DESTROY, after the queue is closed and before the window handle goes.
  std::function<void()> destroyed;
  // Whether the primary mouse button is down now; empty: ask the system (tests stand in for a mouse).
  std::function<bool()> primary_button_down;
};

class MainWindow final : public WindowControls {
 public:
  // Main thread. Creates the window from the main window's definition (1100 × 720 centred on the
  // primary monitor's work area, "Vocaro", frameless), not yet shown. `message_only` makes a window
  // that is never shown and needs no display, for tests of the window procedure.
  // `queue` is drained on the window's thread from then on, and closed when the window goes.
  static Expected<std::unique_ptr<MainWindow>> create(MainWindowEvents events, std::shared_ptr<UiQueue> queue,
                                                      bool message_only = false);
  ~MainWindow() override;

  HWND hwnd() const { return hwnd_; }
  // Any thread may post through it; shared, so posters may outlive the window.
  const std::shared_ptr<UiQueue>& queue() const { return queue_; }

  // Main thread. The web view's rectangle in client pixels: the client area less the resize frame
  // (none when maximized).
  RECT content_bounds() const;
  UINT dpi() const;
  void show();

  // --- WindowControls (main thread) ---
  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  void start_dragging() override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_decorated() const override;
  WindowSize inner_size() const override;
  std::string title() const override;
  WindowGeometry geometry() const override;
  std::vector<WindowRect> work_areas() const override;
  void place(const WindowRect& rect, WindowSize min_size, bool maximized) override;
  void set_keep_above(bool above) override;
  bool is_keep_above() const override;

 private:
  MainWindow(MainWindowEvents events, std::shared_ptr<UiQueue> queue);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  RECT to_physical_rect(const WindowRect& r) const;
  WindowRect to_logical_rect(const RECT& r) const;

  MainWindowEvents events_;
  HWND hwnd_ = nullptr;
  WindowSize min_size_ = kMainMinSize;
  std::shared_ptr<UiQueue> queue_;
};

}  // namespace vocaro::webview2
