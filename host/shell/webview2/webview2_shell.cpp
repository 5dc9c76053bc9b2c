#include "shell/webview2/webview2_shell.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "WebView2.h"
#include "core/win/win_text.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/bridge_script.hpp"
#include "shell/close_guard.hpp"
#include "shell/facilities.hpp"
#include "shell/webview2/com_callback.hpp"
#include "shell/webview2/dpapi_secret_store.hpp"
#include "shell/webview2/main_window.hpp"
#include "shell/webview2/save_dialog.hpp"
#include "shell/webview2/webview2_loader.hpp"

namespace vocaro::webview2 {
namespace {

// How often the window looks for a later launch's hand-over (Windows gives no descriptor to wait on).
constexpr UINT kHandoverPollMs = 100;

// A string the web view allocated, as UTF-8; frees it.
std::string take(LPWSTR text) {
  if (!text) return {};
  std::string out = win::narrow(text);
  CoTaskMemFree(text);
  return out;
}

const char* reason_phrase(int status) { return status == 200 ? "OK" : "Not Found"; }

// One argument quoted for CommandLineToArgvW: backslashes double only before a quote.
std::wstring quote_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring executable_path() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return {};
    if (n < exe.size()) {
      exe.resize(n);
      return exe;
    }
    exe.resize(exe.size() * 2);
  }
}

}  // namespace

// What work posted from other threads may touch once it runs on the main thread: the web view goes
// away with the window while speech streams may still emit. Main thread only.
struct ViewGate {
  ComPtr<ICoreWebView2> view;  // empty until the web view exists and once the window is gone

  void execute(const std::string& script) const {
    if (view) view->ExecuteScript(win::widen(script).c_str(), nullptr);
  }
};

struct WebView2Shell::Impl final : SystemOpener, ProcessControl {
  WebView2ShellOptions options;
  AppOrigin app;
  DeepLinks links;
  DpapiSecretStore secrets;
  Bridge* bridge = nullptr;
  std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>();
  std::shared_ptr<ViewGate> gate = std::make_shared<ViewGate>();
  std::unique_ptr<MainWindow> window;
  std::optional<Loader> loader;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  WindowSize last_size{};
  bool last_maximized = false;
  int exit_code = 0;
  bool restart_requested = false;
  // The app itself is ending (exit, restart): its own close passes the guard.
  bool exiting = false;
  CloseGuard close_guard;  // main thread only
  SaveDialog exports{[this] { return window ? window->hwnd() : HWND{}; }};
  std::function<bool()> restart_successor;  // an update's installer, when one waits

  explicit Impl(WebView2ShellOptions o)
      : options(std::move(o)),
        app(kAppOrigin, options.dev_url),
        secrets(std::filesystem::path(win::widen(options.data_dir)) / L"session.sealed") {
    if (auto link = deep_link_from_args(options.args)) links.set_current(*link);
  }

  // --- start-up, in Microsoft's documented order ------------------------------------------------------
  // environment -> controller -> settings -> document-start script -> handlers -> Navigate.

  void fail_start(HRESULT hr, const std::string& step) {
    if (is_runtime_missing(hr)) {
      report_missing_runtime();
      exit_code = kExitNoWebViewRuntime;
    } else {
      report_fatal(step + ": " + win::hresult_text(hr));
      exit_code = 1;
    }
    if (window && window->hwnd()) DestroyWindow(window->hwnd());
  }

  void create_environment() {
    const std::wstring profile = (std::filesystem::path(win::widen(options.data_dir)) / L"webview").wstring();
    auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT hr, ICoreWebView2Environment* created) -> HRESULT {
          if (FAILED(hr) || !created) {
            fail_start(FAILED(hr) ? hr : E_POINTER, "create the web view environment");
            return S_OK;
          }
          environment = ComPtr<ICoreWebView2Environment>::share(created);
          create_controller();
          return S_OK;
        });
    if (HRESULT hr = loader->create_environment(profile, done.get()); FAILED(hr)) {
      fail_start(hr, "create the web view environment");
    }
  }

  void create_controller() {
    // The user may have closed the window while the environment was being made.
    if (!window || !window->hwnd()) return;
    auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT hr, ICoreWebView2Controller* created) -> HRESULT {
          if (FAILED(hr) || !created) {
            fail_start(FAILED(hr) ? hr : E_POINTER, "create the web view");
            return S_OK;
          }
          if (!window || !window->hwnd()) {
            created->Close();
            return S_OK;
          }
          controller = ComPtr<ICoreWebView2Controller>::share(created);
          if (HRESULT got = controller->get_CoreWebView2(view.put()); FAILED(got) || !view) {
            fail_start(FAILED(got) ? got : E_POINTER, "get the web view");
            return S_OK;
          }
          start_view();
          return S_OK;
        });
    if (HRESULT hr = environment->CreateCoreWebView2Controller(window->hwnd(), done.get()); FAILED(hr)) {
      fail_start(hr, "create the web view");
    }
  }

  void start_view() {
    // The page's background until it paints, as the window's own.
    if (auto c2 = controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0x0a, 0x0b, 0x0e});
    }
    controller->put_Bounds(window->content_bounds());
    configure_settings();

    // The bridge before any page script: the first navigation waits until the script is registered.
    const std::wstring script = win::widen(bridge_script(BridgeTransport::WebView2));
    auto added = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [this](HRESULT hr, LPCWSTR) -> HRESULT {
          if (FAILED(hr)) {
            fail_start(hr, "inject the bridge script");
            return S_OK;
          }
          if (view) view->Navigate(win::widen(app.start_url()).c_str());
          return S_OK;
        });
    if (HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get()); FAILED(hr)) {
      fail_start(hr, "inject the bridge script");
      return;
    }
    add_handlers();
    gate->view = view;
    report_size();
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void configure_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())) || !settings) return;
    const BOOL developing = options.dev_url.empty() ? FALSE : TRUE;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // A product window, not a browser: no inspector, no page menu, no reload or print keys, no
    // offers to remember what is typed into the sign-in form.
    settings->put_AreDevToolsEnabled(developing);
    settings->put_AreDefaultContextMenusEnabled(developing);
    if (auto s3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      s3->put_AreBrowserAcceleratorKeysEnabled(developing);
    }
    if (auto s4 = settings.as<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      s4->put_IsPasswordAutosaveEnabled(FALSE);
      s4->put_IsGeneralAutofillEnabled(FALSE);
    }
  }

  void add_handlers() {
    EventRegistrationToken token{};
    view->add_WebMessageReceived(callback<ICoreWebView2WebMessageReceivedEventHandler>(
                                     IID_ICoreWebView2WebMessageReceivedEventHandler,
                                     [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                                       on_message(args);
                                       return S_OK;
                                     })
                                     .get(),
                                 &token);
    view->add_NavigationStarting(callback<ICoreWebView2NavigationStartingEventHandler>(
                                     IID_ICoreWebView2NavigationStartingEventHandler,
                                     [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                                       LPWSTR uri = nullptr;
                                       args->get_Uri(&uri);
                                       const std::string target = take(uri);
                                       if (app.owns(target) || target == "about:blank") return S_OK;
                                       // Nothing outside the app ever opens inside the window: web links go to the
                                       // browser.
                                       args->put_Cancel(TRUE);
                                       open_outside(target);
                                       return S_OK;
                                     })
                                     .get(),
                                 &token);
    view->add_NewWindowRequested(callback<ICoreWebView2NewWindowRequestedEventHandler>(
                                     IID_ICoreWebView2NewWindowRequestedEventHandler,
                                     [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                       LPWSTR uri = nullptr;
                                       args->get_Uri(&uri);
                                       // Handled without a new window: window.open answers null and no second window
                                       // exists.
                                       args->put_Handled(TRUE);
                                       open_outside(take(uri));
                                       return S_OK;
                                     })
                                     .get(),
                                 &token);
    view->add_ProcessFailed(callback<ICoreWebView2ProcessFailedEventHandler>(
                                IID_ICoreWebView2ProcessFailedEventHandler,
                                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                                  on_process_failed(args);
                                  return S_OK;
                                })
                                .get(),
                            &token);
    // The development server serves its own page; otherwise the embedded files answer for the origin.
    if (options.dev_url.empty()) {
      const std::wstring filter = win::widen(std::string(kAppOrigin) + "/*");
      view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      view->add_WebResourceRequested(
          callback<ICoreWebView2WebResourceRequestedEventHandler>(
              IID_ICoreWebView2WebResourceRequestedEventHandler,
              [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                serve_asset(args);
                return S_OK;
              })
              .get(),
          &token);
    }
  }

  // --- the page ---------------------------------------------------------------------------------------

  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    args->get_Source(&source);
    const std::string sender = take(source);
    LPWSTR text = nullptr;
    // The bridge script sends text; anything else has no id to answer under.
    if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) {
      std::fprintf(stderr, "[vocaro] ignored a bridge message that is not text from %s\n", sender.c_str());
      return;
    }
    serve_bridge_message(*bridge, app, sender, take(text), [gate = gate](std::string reply) {
      if (gate->view) gate->view->PostWebMessageAsJson(win::widen(reply).c_str());
    });
  }

  void serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    LPWSTR raw = nullptr;
    request->get_Uri(&raw);
    const std::string uri = take(raw);
    const std::string origin = kAppOrigin;
    if (!app.owns(uri)) return;
    std::string path = uri.substr(origin.size());
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    const ServedAsset served = options.assets ? options.assets->serve(path) : ServedAsset{};
    std::string headers = "Content-Type: " + served.content_type + "\r\nCache-Control: no-store";
    if (!served.content_security_policy.empty()) {
      headers += "\r\nContent-Security-Policy: " + served.content_security_policy;
    }
    ComPtr<IStream> body = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(served.body.data()), static_cast<UINT>(served.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment->CreateWebResourceResponse(body.get(), served.status,
                                                         win::widen(reason_phrase(served.status)).c_str(),
                                                         win::widen(headers).c_str(), response.put()))) {
      args->put_Response(response.get());
    }
  }

  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // The web view is gone for good: end as when the window cannot be made.
      report_fatal("the web view's browser process ended");
      exit_code = 1;
      if (window && window->hwnd()) DestroyWindow(window->hwnd());
      return;
    }
    std::fprintf(stderr, "[vocaro] the web view's page process failed (kind %d); reloading\n", static_cast<int>(kind));
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      if (view) view->Reload();
    }
  }

  // Only web pages leave the app this way; the page asks open_url for the rest.
  void open_outside(const std::string& uri) {
    const bool web = uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("HTTP://") ||
                     uri.starts_with("HTTPS://");
    if (!web || !is_openable_url(uri)) return;
    if (auto opened = open_uri(uri); !opened) {
      std::fprintf(stderr, "[vocaro] couldn't open %s: %s\n", uri.c_str(), opened.error().c_str());
    }
  }

  // Main thread only: tells the page the window's size now.
  void report_size() {
    const WindowSize size = window->inner_size();
    const bool maximized = window->is_maximized();
    if (size.width == last_size.width && size.height == last_size.height && maximized == last_maximized) return;
    last_size = size;
    last_maximized = maximized;
    gate->execute(
        event_script("vo:window-resized", OrderedJson{{"width", size.width}, {"height", size.height}}.dump()));
  }

  // --- the window -------------------------------------------------------------------------------------

  void on_resized() {
    if (!controller) return;
    // A minimized web view stops painting and lets the page's timers slow down.
    const bool minimized = window->is_minimized();
    controller->put_IsVisible(minimized ? FALSE : TRUE);
    if (minimized) return;
    controller->put_Bounds(window->content_bounds());
    report_size();
  }

  void on_destroyed() {
    gate->view.reset();
    if (controller) controller->Close();
    controller.reset();
    view.reset();
    PostQuitMessage(0);
  }

  // WM_CLOSE: during a call the page asks the user first.
  bool on_close_requested() {
    if (exiting || close_guard.on_close_request() != CloseGuard::Step::ask_page) return true;
    gate->execute(event_script(kCloseRequestedEvent, "null"));
    return false;
  }

  // WM_QUERYENDSESSION: a live call is saved by the page, which then calls `app_exit`. The block reason
  // tells the user on the logout screen why the app holds the session up for a moment.
  void on_session_ending() {
    if (close_guard.on_session_end() != CloseGuard::Step::save_then_quit) return;
    if (HWND hwnd = window ? window->hwnd() : nullptr) ShutdownBlockReasonCreate(hwnd, L"Saving your call");
    gate->execute(event_script(kSessionEndingEvent, "null"));
  }

  // WM_ENDSESSION: the process ends when this returns, so the page's save is served here, up to the
  // time limit.
  void on_session_ended() {
    if (!close_guard.ending() || !close_guard.guarding()) return;
    const auto deadline = std::chrono::steady_clock::now() + kSessionSaveLimit;
    MSG msg;
    while (!exiting) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
      while (!exiting && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (HWND hwnd = window ? window->hwnd() : nullptr) ShutdownBlockReasonDestroy(hwnd);
  }

  void on_handover_tick() {
    if (!options.instance) return;
    auto h = options.instance->accept_handover();
    if (!h) return;
    if (auto link = deep_link_from_args(h->args)) {
      links.set_current(*link);
      gate->execute(event_script("vo:deep-link", Json::array({*link}).dump()));
    }
    HWND hwnd = window ? window->hwnd() : nullptr;
    if (!hwnd) return;
    if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOWNA);
    // A minimized window stays minimized; a window behind others comes to the front.
    if (!IsIconic(hwnd) && GetForegroundWindow() != hwnd) SetForegroundWindow(hwnd);
  }

  // --- SystemOpener -----------------------------------------------------------------------------------
  Status open_uri(const std::string& uri) override {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", win::widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute answers a number above 32 on success, an error code otherwise.
    if (result <= 32) return fail("no application opened the link (" + std::to_string(result) + ")");
    return ok_status();
  }

  Status reveal(const std::string& path) override {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(win::widen(path));
    if (!p.is_absolute() || !fs::exists(p, ec)) return fail("no such file: " + path);
    // Explorer selects the file in its folder; without it, open the folder.
    if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(p.c_str())) {
      const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
      ILFree(item);
      if (SUCCEEDED(hr)) return ok_status();
    }
    return open_uri(win::narrow(p.parent_path().wstring()));
  }

  // --- ProcessControl ---------------------------------------------------------------------------------
  void exit(int code) override {
    exit_code = code;
    exiting = true;
    if (window) window->close();
  }

  void restart() override {
    restart_requested = true;
    exit_code = 0;
    exiting = true;
    if (window) window->close();
  }

  // Starts the next copy (or an update's installer, which starts it when done) once this one has let go
  // of the instance and the data folder.
  void spawn_successor() {
    if (options.instance) options.instance->release();
    options.data_folder.reset();
    if (restart_successor && restart_successor()) return;
    const std::wstring exe = executable_path();
    if (exe.empty()) {
      std::fprintf(stderr, "[vocaro] restart failed: %s\n", win::last_error_text().c_str());
      return;
    }
    std::wstring command = quote_argument(exe);
    // Flags carry over; a launching link was already delivered and must not be again.
    for (std::size_t i = 1; i < options.args.size(); ++i) {
      if (options.args[i].starts_with("--")) command += L" " + quote_argument(win::widen(options.args[i]));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      std::fprintf(stderr, "[vocaro] restart failed: %s\n", win::last_error_text().c_str());
      return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
};

WebView2Shell::WebView2Shell(WebView2ShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebView2Shell::~WebView2Shell() {
  // Whatever was posted and not yet run is dropped with the window.
  impl_->queue->close();
}

int WebView2Shell::run(Bridge& bridge) {
  Impl& s = *impl_;
  s.bridge = &bridge;
  // WebView2 runs its callbacks on a single-threaded apartment's thread: this one.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    report_fatal("initialize COM: " + win::hresult_text(com));
    return 1;
  }
  struct ComScope {
    ~ComScope() { CoUninitialize(); }
  } com_scope;

  auto loader = Loader::load();
  if (!loader) {
    report_fatal(loader.error());
    return 1;
  }
  s.loader = std::move(*loader);
  HRESULT runtime = S_OK;
  if (auto version = s.loader->runtime_version(&runtime); !version) {
    if (is_runtime_missing(runtime)) {
      report_missing_runtime();
      return kExitNoWebViewRuntime;
    }
    report_fatal(version.error());
    return 1;
  }

  // Sizes are in logical pixels; the window follows each monitor's scale.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  auto window = MainWindow::create({.resized = [&s] { s.on_resized(); },
                                    .moved =
                                        [&s] {
                                          if (s.controller) s.controller->NotifyParentWindowPositionChanged();
                                        },
                                    .focused =
                                        [&s] {
                                          if (s.controller)
                                            s.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                                        },
                                    .tick = [&s] { s.on_handover_tick(); },
                                    .close_requested = [&s] { return s.on_close_requested(); },
                                    .session_ending = [&s] { s.on_session_ending(); },
                                    .session_ended = [&s] { s.on_session_ended(); },
                                    .destroyed = [&s] { s.on_destroyed(); },
                                    .primary_button_down = {}},
                                   s.queue);
  if (!window) {
    report_fatal(window.error());
    return 1;
  }
  s.window = std::move(*window);
  register_shell_facilities(bridge, {*s.window, s, s, s.links, &s.secrets});
  register_close_guard(bridge, s.close_guard);
  register_export_command(bridge, s.exports);
  if (s.options.instance) SetTimer(s.window->hwnd(), kHandoverTimer, kHandoverPollMs, nullptr);
  s.window->show();
  s.create_environment();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The loop may also end with the window still up (a failed start destroys it, exit() closes it).
  s.queue->close();
  if (s.restart_requested) s.spawn_successor();
  s.environment.reset();
  return s.exit_code;
}

void WebView2Shell::set_restart_successor(std::function<bool()> start) { impl_->restart_successor = std::move(start); }

void WebView2Shell::emit(std::string_view event, std::string payload_json) noexcept {
  try {
    if (!impl_->queue->is_open()) return;
    impl_->queue->post([gate = impl_->gate, script = event_script(event, payload_json)] { gate->execute(script); });
  } catch (...) {
  }
}

void WebView2Shell::post_to_main(std::function<void()> fn) { impl_->queue->post(std::move(fn)); }

}  // namespace vocaro::webview2
