#include "shell/webview2/main_window.hpp"

#include <dwmapi.h>
#include <windowsx.h>

#include <vector>

#include "core/identity.hpp"
#include "core/win/win_text.hpp"

namespace vocaro::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"VocaroMainWindow";
// The page's own background, so the resize frame and the first frames before the page paints match it.
constexpr COLORREF kBackground = RGB(0x0a, 0x0b, 0x0e);

bool primary_button_down() {
  // With the buttons swapped, the primary button is the right one.
  const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// A window placement's rectangle is in workspace coordinates (the work area's corner is 0, 0); the
// rest of the API works in screen coordinates.
POINT workspace_offset(const RECT& around) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(MonitorFromRect(&around, MONITOR_DEFAULTTONEAREST), &info)) return {0, 0};
  return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

}  // namespace

LRESULT hit_test(POINT p, const RECT& w, int frame, int corner, bool maximized) {
  if (p.x < w.left || p.x >= w.right || p.y < w.top || p.y >= w.bottom) return HTNOWHERE;
  if (maximized) return HTCLIENT;
  const bool left = p.x < w.left + frame;
  const bool right = p.x >= w.right - frame;
  const bool top = p.y < w.top + frame;
  const bool bottom = p.y >= w.bottom - frame;
  const bool near_left = p.x < w.left + corner;
  const bool near_right = p.x >= w.right - corner;
  const bool near_top = p.y < w.top + corner;
  const bool near_bottom = p.y >= w.bottom - corner;
  if ((top && near_left) || (left && near_top)) return HTTOPLEFT;
  if ((top && near_right) || (right && near_top)) return HTTOPRIGHT;
  if ((bottom && near_left) || (left && near_bottom)) return HTBOTTOMLEFT;
  if ((bottom && near_right) || (right && near_bottom)) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

int to_physical(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }
int to_logical(int physical, UINT dpi) { return MulDiv(physical, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi)); }

POINT min_track_size(WindowSize min_logical, UINT dpi) {
  return {to_physical(min_logical.width, dpi), to_physical(min_logical.height, dpi)};
}

MainWindow::MainWindow(MainWindowEvents events, std::shared_ptr<UiQueue> queue)
    : events_(std::move(events)), queue_(std::move(queue)) {}

Expected<std::unique_ptr<MainWindow>> MainWindow::create(MainWindowEvents events, std::shared_ptr<UiQueue> queue,
                                                         bool message_only) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  static const ATOM registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &MainWindow::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = CreateSolidBrush(kBackground);
    // The executable's own icon when it has one.
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc);
  }();
  if (!registered) return fail("register the window class: " + win::last_error_text());

  std::unique_ptr<MainWindow> w(new MainWindow(std::move(events), std::move(queue)));
  // Centred on the primary monitor's work area, at its scale.
  const UINT dpi = GetDpiForSystem();
  RECT work{0, 0, 1920, 1080};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = to_physical(kMainStartSize.width, dpi);
  const int height = to_physical(kMainStartSize.height, dpi);
  const int x = work.left + (work.right - work.left - width) / 2;
  const int y = work.top + (work.bottom - work.top - height) / 2;
  const std::wstring title = win::widen(identity::kProductName);
  // The system caption styles stay: they give snapping, the minimize animation and the shadow; the
  // caption itself is never drawn (WM_NCCALCSIZE).
  // Some failures (no desktop to attach to) set no error code of their own.
  SetLastError(ERROR_SUCCESS);
  HWND hwnd = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y, width, height,
                              message_only ? HWND_MESSAGE : nullptr, nullptr, instance, w.get());
  if (!hwnd) return fail("create the window: " + win::last_error_text());
  // Recompute the frame now that the window procedure answers WM_NCCALCSIZE.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A one-pixel glass margin is what makes the desktop window manager draw a frameless window's shadow.
  const MARGINS shadow{1, 1, 1, 1};
  DwmExtendFrameIntoClientArea(hwnd, &shadow);
  // The queue wakes the window under its own lock, and never once it is closed (WM_DESTROY), so the
  // handle it posts to is always this live window.
  w->queue_->attach([hwnd] { return PostMessageW(hwnd, kRunQueueMessage, 0, 0) != 0; });
  return w;
}

MainWindow::~MainWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  // Also when the window was never made: the queue may outlive this object, its wake-up must not.
  queue_->close();
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE (the first WM_GETMINMAXINFO) have no window object yet.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCALCSIZE:
      if (wp && IsZoomed(hwnd_)) {
        // A maximized window reaches past the monitor by its (invisible) frame: keep the page inside.
        const UINT d = dpi();
        const int fx = GetSystemMetricsForDpi(SM_CXFRAME, d) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, d);
        const int fy = GetSystemMetricsForDpi(SM_CYFRAME, d) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, d);
        RECT& client = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0];
        client.left += fx;
        client.right -= fx;
        client.top += fy;
        client.bottom -= fy;
      }
      // Otherwise the whole window is client area: no system frame, no caption.
      return 0;
    case WM_NCACTIVATE:
      // Without this, activating the window paints the system caption over the page for a moment.
      return DefWindowProcW(hwnd_, msg, wp, -1);
    case WM_NCHITTEST: {
      RECT window{};
      GetWindowRect(hwnd_, &window);
      const POINT cursor{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      const UINT d = dpi();
      return hit_test(cursor, window, to_physical(kResizeFrame, d), to_physical(kResizeCorner, d), IsZoomed(hwnd_));
    }
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = min_track_size(min_size_, dpi());
      return 0;
    case WM_SIZE:
      if (events_.resized) events_.resized();
      return 0;
    case WM_MOVE:
      if (events_.moved) events_.moved();
      return 0;
    case WM_SETFOCUS:
      if (events_.focused) events_.focused();
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: take the size the system suggests for it.
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      if (wp == kHandoverTimer && events_.tick) events_.tick();
      return 0;
    case kRunQueueMessage: queue_->drain(); return 0;
    case WM_CLOSE:
      if (events_.close_requested && !events_.close_requested()) return 0;
      return DefWindowProcW(hwnd_, msg, wp, lp);
    case WM_QUERYENDSESSION:
      if (events_.session_ending) events_.session_ending();
      return TRUE;
    case WM_ENDSESSION:
      if (wp && events_.session_ended) events_.session_ended();
      return 0;
    case WM_DESTROY:
      // Nothing posted from here on runs: its window is going.
      queue_->close();
      KillTimer(hwnd_, kHandoverTimer);
      if (events_.destroyed) events_.destroyed();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      {
        HWND gone = hwnd_;
        hwnd_ = nullptr;
        return DefWindowProcW(gone, msg, wp, lp);
      }
    default: return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

UINT MainWindow::dpi() const {
  const UINT d = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return d ? d : USER_DEFAULT_SCREEN_DPI;
}

RECT MainWindow::content_bounds() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  if (!IsZoomed(hwnd_)) InflateRect(&r, -to_physical(kResizeFrame, dpi()), -to_physical(kResizeFrame, dpi()));
  return r;
}

void MainWindow::show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
}

void MainWindow::minimize() { ShowWindow(hwnd_, SW_MINIMIZE); }

void MainWindow::toggle_maximize() { ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE); }

// Posted: the command answers first, and the web view is not closed from inside its own message handler.
void MainWindow::close() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void MainWindow::start_dragging() {
  // The page asks on the press; the drag follows the pointer only while the button is still down.
  const bool down = events_.primary_button_down ? events_.primary_button_down() : primary_button_down();
  if (!down) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  // The web view holds the pointer capture; the system's move loop needs it.
  ReleaseCapture();
  // As if the press had been on a caption: the system moves the window (and snaps or restores it).
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

bool MainWindow::is_maximized() const { return IsZoomed(hwnd_); }
bool MainWindow::is_minimized() const { return IsIconic(hwnd_); }
bool MainWindow::is_visible() const { return IsWindowVisible(hwnd_); }
bool MainWindow::is_focused() const { return GetForegroundWindow() == hwnd_; }
// The window never has a system frame.
bool MainWindow::is_decorated() const { return false; }

WindowSize MainWindow::inner_size() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  return {to_logical(r.right - r.left, dpi()), to_logical(r.bottom - r.top, dpi())};
}

std::string MainWindow::title() const {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
  return win::narrow(text);
}

RECT MainWindow::to_physical_rect(const WindowRect& r) const {
  const UINT d = dpi();
  const int x = to_physical(r.x, d);
  const int y = to_physical(r.y, d);
  return {x, y, x + to_physical(r.width, d), y + to_physical(r.height, d)};
}

WindowRect MainWindow::to_logical_rect(const RECT& r) const {
  const UINT d = dpi();
  return {to_logical(r.left, d), to_logical(r.top, d), to_logical(r.right - r.left, d),
          to_logical(r.bottom - r.top, d)};
}

WindowGeometry MainWindow::geometry() const {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  const bool maximized = IsZoomed(hwnd_);
  if ((maximized || IsIconic(hwnd_)) && GetWindowPlacement(hwnd_, &placement)) {
    RECT normal = placement.rcNormalPosition;
    const POINT offset = workspace_offset(normal);
    OffsetRect(&normal, offset.x, offset.y);
    return {to_logical_rect(normal), maximized || (placement.flags & WPF_RESTORETOMAXIMIZED) != 0};
  }
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return {to_logical_rect(r), false};
}

std::vector<WindowRect> MainWindow::work_areas() const {
  struct Found {
    const MainWindow* self;
    std::vector<WindowRect> areas;
  } found{this, {}};
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Found*>(data);
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (!GetMonitorInfoW(monitor, &info)) return TRUE;
        const WindowRect area = f->self->to_logical_rect(info.rcWork);
        // The primary monitor first.
        if (info.dwFlags & MONITORINFOF_PRIMARY) {
          f->areas.insert(f->areas.begin(), area);
        } else {
          f->areas.push_back(area);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.areas;
}

void MainWindow::place(const WindowRect& rect, WindowSize min_size, bool maximized) {
  // Read by WM_GETMINMAXINFO, which the moves below consult.
  min_size_ = min_size;
  if (IsZoomed(hwnd_) || IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  RECT r = to_physical_rect(rect);
  if (maximized) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(hwnd_, &placement);
    const POINT offset = workspace_offset(r);
    OffsetRect(&r, -offset.x, -offset.y);
    placement.rcNormalPosition = r;
    placement.showCmd = SW_SHOWMAXIMIZED;
    placement.flags = 0;
    SetWindowPlacement(hwnd_, &placement);
    return;
  }
  SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::set_keep_above(bool above) {
  SetWindowPos(hwnd_, above ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool MainWindow::is_keep_above() const { return (GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

}  // namespace vocaro::webview2
