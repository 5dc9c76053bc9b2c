// The WebView2 shell's window without a web view (there is no WebView2 Runtime under Wine): the window
// procedure's answers, the queue that carries events from other threads, and the real executable's
// start on a machine without the runtime.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/webview2/main_window.hpp"
#include "shell/webview2/ui_queue.hpp"

namespace vocaro::webview2 {
namespace {

TEST(WebView2HitTest, EdgesAndCornersResizeAndTheRestIsThePage) {
  const RECT window{100, 200, 1200, 920};  // 1100 × 720
  constexpr int kFrame = 4;
  constexpr int kCorner = 16;
  struct Case {
    POINT at;
    LRESULT hit;
  };
  for (const Case& c : std::vector<Case>{
           {{600, 500}, HTCLIENT},     {{104, 500}, HTCLIENT},  // just inside the frame: the page
           {{100, 500}, HTLEFT},       {{103, 500}, HTLEFT},         {{1199, 500}, HTRIGHT},
           {{1196, 500}, HTRIGHT},     {{600, 200}, HTTOP},          {{600, 919}, HTBOTTOM},
           {{100, 200}, HTTOPLEFT},    {{115, 200}, HTTOPLEFT},  // along the top edge, within the corner's reach
           {{116, 200}, HTTOP},        {{100, 215}, HTTOPLEFT},  // along the left edge
           {{100, 216}, HTLEFT},       {{1199, 200}, HTTOPRIGHT},    {{1190, 201}, HTTOPRIGHT},
           {{100, 919}, HTBOTTOMLEFT}, {{1199, 919}, HTBOTTOMRIGHT}, {{1185, 918}, HTBOTTOMRIGHT},
           {{99, 500}, HTNOWHERE},     {{1200, 500}, HTNOWHERE},
       }) {
    EXPECT_EQ(hit_test(c.at, window, kFrame, kCorner, false), c.hit) << c.at.x << "," << c.at.y;
  }
  // Maximized, the window has no frame to resize from: the edges are the page.
  for (POINT p : {POINT{100, 500}, POINT{100, 200}, POINT{1199, 919}, POINT{600, 200}}) {
    EXPECT_EQ(hit_test(p, window, kFrame, kCorner, true), HTCLIENT) << p.x << "," << p.y;
  }
}

TEST(WebView2MinMaxInfo, TheMinimumIsLogicalPixelsAtTheWindowsScale) {
  struct Case {
    WindowSize min;
    UINT dpi;
    POINT track;
  };
  for (const Case& c : std::vector<Case>{{{900, 600}, 96, {900, 600}},
                                         {{900, 600}, 120, {1125, 750}},
                                         {{900, 600}, 144, {1350, 900}},
                                         {{900, 600}, 192, {1800, 1200}},
                                         {{360, 200}, 144, {540, 300}}}) {
    const POINT track = min_track_size(c.min, c.dpi);
    EXPECT_EQ(track.x, c.track.x) << c.dpi;
    EXPECT_EQ(track.y, c.track.y) << c.dpi;
  }
}

// Runs the messages waiting for this thread's windows until `done` or a generous limit.
template <class Done>
bool pump_until(Done done) {
  const auto deadline = GetTickCount64() + 60'000;
  MSG msg;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  return true;
}

// The real window procedure on a message-only window: it needs no display.
class WebView2Window : public ::testing::Test {
 protected:
  std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>();
  bool button_down = false;
  int destroyed = 0;
  std::unique_ptr<MainWindow> window;

  void SetUp() override {
    MainWindowEvents events;
    events.destroyed = [this] { ++destroyed; };
    events.primary_button_down = [this] { return button_down; };
    // Wine starts its desktop process for the first window of any process; a window asked for while
    // it starts (other suites run beside this one) is refused. The window procedure is what is tested.
    auto made = MainWindow::create(events, queue, /*message_only=*/true);
    for (const auto deadline = GetTickCount64() + 60'000; !made.ok() && GetTickCount64() < deadline;) {
      Sleep(200);
      queue = std::make_shared<UiQueue>();  // a window that was not made closes its queue
      made = MainWindow::create(events, queue, /*message_only=*/true);
    }
    ASSERT_TRUE(made.ok()) << made.error();
    window = std::move(*made);
  }

  POINT min_track() {
    MINMAXINFO info{};
    SendMessageW(window->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info.ptMinTrackSize;
  }
};

TEST_F(WebView2Window, AnswersTheMinimumSizeFullAndCompact) {
  const UINT dpi = window->dpi();
  POINT track = min_track();
  EXPECT_EQ(track.x, to_physical(900, dpi));
  EXPECT_EQ(track.y, to_physical(600, dpi));
  // The compact view lowers the minimum; giving the full window back raises it again.
  window->place({40, 40, 360, 200}, kCompactMinSize, false);
  track = min_track();
  EXPECT_EQ(track.x, to_physical(360, dpi));
  EXPECT_EQ(track.y, to_physical(200, dpi));
  window->place({40, 40, 1100, 720}, kMainMinSize, false);
  track = min_track();
  EXPECT_EQ(track.x, to_physical(900, dpi));
  EXPECT_EQ(track.y, to_physical(600, dpi));
}

TEST_F(WebView2Window, HitTestsItsOwnRectangle) {
  RECT r{};
  ASSERT_TRUE(GetWindowRect(window->hwnd(), &r));
  ASSERT_GT(r.right - r.left, 100);
  auto hit = [&](int x, int y) { return SendMessageW(window->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(x, y)); };
  const int mid_x = (r.left + r.right) / 2;
  const int mid_y = (r.top + r.bottom) / 2;
  EXPECT_EQ(hit(mid_x, mid_y), HTCLIENT);
  EXPECT_EQ(hit(r.left, mid_y), HTLEFT);
  EXPECT_EQ(hit(r.right - 1, mid_y), HTRIGHT);
  EXPECT_EQ(hit(mid_x, r.top), HTTOP);
  EXPECT_EQ(hit(mid_x, r.bottom - 1), HTBOTTOM);
  EXPECT_EQ(hit(r.left, r.top), HTTOPLEFT);
  EXPECT_EQ(hit(r.right - 1, r.bottom - 1), HTBOTTOMRIGHT);
}

TEST_F(WebView2Window, DraggingStartsTheSystemsMoveOnlyWhileTheButtonIsDown) {
  auto drag_posted = [&] {
    MSG msg;
    bool found = false;
    while (PeekMessageW(&msg, window->hwnd(), WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE)) {
      found = found || msg.wParam == HTCAPTION;
    }
    return found;
  };
  // The page asked, but the press is already over: nothing to follow.
  button_down = false;
  window->start_dragging();
  EXPECT_FALSE(drag_posted());
  // The press goes on: the window gets what a press on a caption gives it, after the command answers.
  button_down = true;
  window->start_dragging();
  EXPECT_TRUE(drag_posted());
}

TEST_F(WebView2Window, EventsFromOtherThreadsRunOnTheWindowsThreadInOrder) {
  constexpr int kThreads = 4;
  // Far more than the 10,000 messages Windows lets a thread have waiting: the queue wakes the window
  // once per batch, so none is lost.
  constexpr int kEach = 10'000;
  const DWORD ui_thread = GetCurrentThreadId();
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> ran{0};
  std::atomic<int> off_thread{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(queue->post([&, t, i] {
          if (GetCurrentThreadId() != ui_thread) ++off_thread;
          seen[t].push_back(i);
          ++ran;
        }));
      }
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(pump_until([&] { return ran.load() == kThreads * kEach; })) << ran.load() << " ran";
  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(WebView2Window, OnceTheWindowIsGoneQueuedAndLaterEventsAreDropped) {
  std::atomic<int> ran{0};
  ASSERT_TRUE(queue->post([&] { ++ran; }));
  // Destroyed before its thread read the wake-up: what was queued never runs.
  HWND hwnd = window->hwnd();
  DestroyWindow(hwnd);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(window->hwnd(), nullptr);
  // A speech stream still emitting from its own thread.
  std::thread late([&] {
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(queue->post([&] { ++ran; }));
  });
  late.join();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  queue->drain();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(queue->is_open());
  // Destroying the window object afterwards is safe too.
  window.reset();
}

#ifdef VOCARO_EXE
// The real executable on a machine without the WebView2 Runtime (as under Wine): it names what to
// install and ends with its own exit code. VOCARO_NO_DIALOGS makes it print instead of showing a box.
TEST(WebView2Runtime, TheExecutableNamesWhatToInstallAndExitsWhenItIsMissing) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  SetEnvironmentVariableW(L"VOCARO_NO_DIALOGS", L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" VOCARO_EXE L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
      << GetLastError();
  CloseHandle(write_end);
  SetEnvironmentVariableW(L"VOCARO_NO_DIALOGS", nullptr);
  // Read until the program has ended, not until the pipe does: a process Wine starts on the program's
  // behalf (its desktop) inherits the pipe and outlives it.
  std::string output;
  char buffer[4096];
  DWORD waited = WAIT_TIMEOUT;
  for (int tick = 0; tick < 2400 && waited != WAIT_OBJECT_0; ++tick) {
    waited = WaitForSingleObject(process.hProcess, 50);
    DWORD available = 0;
    DWORD n = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof(buffer)), &n, nullptr) && n > 0) {
      output.append(buffer, n);
    }
  }
  CloseHandle(read_end);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << output;
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 3u) << output;
  EXPECT_NE(output.find("vocaro: the application failed to run: the Microsoft Edge WebView2 Runtime is not "
                        "installed. Install it from https://developer.microsoft.com/microsoft-edge/webview2/ and "
                        "start Vocaro again."),
            std::string::npos)
      << output;
}
#endif

}  // namespace
}  // namespace vocaro::webview2
