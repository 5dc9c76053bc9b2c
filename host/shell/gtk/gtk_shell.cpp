#include "shell/gtk/gtk_shell.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "core/identity.hpp"
#include "core/json.hpp"
#include "core/private_files.hpp"
#include "core/process_info.hpp"
#include "shell/bridge_messages.hpp"
#include "shell/bridge_script.hpp"
#include "shell/close_guard.hpp"
#include "shell/gtk/gtk_export_dialog.hpp"
#include "shell/gtk/instance_watch.hpp"
#include "shell/gtk/libsecret_store.hpp"
#include "shell/reply_bodies.hpp"

namespace vocaro::gtk {
namespace {

std::string mime_only(std::string_view content_type) {
  return std::string(content_type.substr(0, content_type.find(';')));
}

}  // namespace

// What work posted from other threads may touch once it runs on the main thread. The shell's main loop
// and web view go away while speech streams may still emit, so posted work holds this, not the shell.
struct MainGate {
  // Any thread: false once the window is gone; later posts are dropped without queueing.
  std::atomic<bool> open{true};
  // Main thread only: cleared when the window is destroyed, before the web view is.
  WebKitWebView* view = nullptr;

  // Main thread only.
  void deliver(const std::string& event, const std::string& payload) const {
    if (!view) return;
    std::string script = event_script(event, payload);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Any thread. Queues `fn` for the main loop; it never runs on the calling thread, and it is dropped
  // when the window is gone before it runs.
  static void post(const std::shared_ptr<MainGate>& gate, std::function<void()> fn) {
    if (!gate->open.load()) return;
    struct Posted {
      std::shared_ptr<MainGate> gate;
      std::function<void()> fn;
    };
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* posted = static_cast<Posted*>(data);
          if (posted->gate->open.load()) posted->fn();
          return G_SOURCE_REMOVE;
        },
        new Posted{gate, std::move(fn)}, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
};

struct GtkShell::Impl final : WindowControls, SystemOpener, ProcessControl {
  GtkShellOptions options;
  Bridge* bridge = nullptr;
  DeepLinks links;
  LibsecretStore secrets;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // main thread only; null once the window is destroyed
  std::shared_ptr<MainGate> gate = std::make_shared<MainGate>();
  // Automation only: a thread that emits events until the shell has finished, as speech streams do.
  std::thread automation_emitter;
  std::atomic<bool> automation_stop{false};
  std::atomic<int> automation_emitted{0};
  int exit_code = 0;
  bool minimized = false;
  bool maximizing = false;  // asked to maximize; the window manager has not said it did yet
  bool kept_above = false;  // as last asked: the window manager may take a moment to say so
  // Maximize once the window has this size: GTK sends a resize only when it next lays the window out,
  // and a window manager that gets it after the maximize request would unmaximize again.
  std::optional<WindowSize> maximize_at;
  WindowSize last_size{};
  // The window's rectangle the last time it was neither maximized nor fullscreen, to give it back after
  // the compact view.
  WindowRect normal_rect{};
  bool restart_requested = false;
  CloseGuard close_guard;  // main thread only
  std::unique_ptr<ExportTarget> exports;

  AppOrigin app;
  ReplyBodies reply_bodies;  // main thread only
  ReplyShelf shelf{reply_bodies, std::string(kAppOrigin) + std::string(kReplyBodyPath)};

  explicit Impl(GtkShellOptions o) : options(std::move(o)), app(kAppOrigin, options.dev_url) {
    if (auto link = deep_link_from_args(options.args)) links.set_current(*link);
  }

  // Where the window may navigate: the app's pages, and the blank page a web view starts from.
  bool may_navigate_to(const char* uri) const {
    return uri && (app.owns(uri) || std::string_view(uri) == "about:blank");
  }

  // --- WindowControls -------------------------------------------------------------------------------
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window)); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
      gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
      maximize();
    }
  }
  void close() override { gtk_window_close(GTK_WINDOW(window)); }
  void start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The press that started the drag happened in the page; the pointer is still down at (x, y).
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  }
  bool is_maximized() const override { return gtk_window_is_maximized(GTK_WINDOW(window)); }
  bool is_minimized() const override { return minimized; }
  bool is_visible() const override { return gtk_widget_get_visible(window); }
  bool is_focused() const override { return gtk_window_is_active(GTK_WINDOW(window)); }
  bool is_decorated() const override { return gtk_window_get_decorated(GTK_WINDOW(window)); }
  WindowSize inner_size() const override {
    WindowSize s;
    gtk_window_get_size(GTK_WINDOW(window), &s.width, &s.height);
    return s;
  }
  std::string title() const override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window));
    return t ? t : "";
  }
  WindowGeometry geometry() const override {
    if (is_maximized()) return {normal_rect, true};
    return {current_rect(), false};
  }
  std::vector<WindowRect> work_areas() const override {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    std::vector<WindowRect> areas;
    auto add = [&areas](GdkMonitor* monitor) {
      GdkRectangle r{};
      gdk_monitor_get_workarea(monitor, &r);
      areas.push_back({r.x, r.y, r.width, r.height});
    };
    if (primary) add(primary);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor && monitor != primary) add(monitor);
    }
    return areas;
  }
  void place(const WindowRect& rect, WindowSize min_size, bool maximized) override {
    GtkWindow* w = GTK_WINDOW(window);
    maximize_at.reset();
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    set_min_size(min_size);
    gtk_window_move(w, rect.x, rect.y);
    WindowSize now = inner_size();
    if (now.width == rect.width && now.height == rect.height) {
      if (maximized) maximize();
      return;
    }
    gtk_window_resize(w, rect.width, rect.height);
    if (maximized) maximize_at = WindowSize{rect.width, rect.height};
  }
  void maximize() {
    // The maximized size may be configured before the state says maximized: keep the size from now.
    if (!gtk_window_is_maximized(GTK_WINDOW(window))) {
      normal_rect = current_rect();
      maximizing = true;
    }
    gtk_window_maximize(GTK_WINDOW(window));
  }
  void set_keep_above(bool above) override {
    kept_above = above;
    gtk_window_set_keep_above(GTK_WINDOW(window), above);
  }
  bool is_keep_above() const override { return kept_above; }

  WindowRect current_rect() const {
    WindowRect r;
    gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
    return r;
  }
  void set_min_size(WindowSize min_size) {
    GdkGeometry hints{};
    hints.min_width = min_size.width;
    hints.min_height = min_size.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  // --- SystemOpener ---------------------------------------------------------------------------------
  Status open_uri(const std::string& uri) override {
    GError* err = nullptr;
    gboolean launched = FALSE;
    // The browser may start as our child: it gets the user's file mask, not the app's owner-only one.
    private_files::with_user_mask([&] { launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err); });
    if (!launched) {
      std::string why = err ? err->message : "no application for this link";
      g_clear_error(&err);
      return fail(why);
    }
    return ok_status();
  }
  Status reveal(const std::string& path) override {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(path);
    if (!p.is_absolute() || !fs::exists(p, ec)) return fail("no such file: " + path);
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string file_uri = uri ? uri : "";
    g_free(uri);
    // The file manager's own interface selects the file; without one, open its folder.
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      const gchar* items[] = {file_uri.c_str(), nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
      g_object_unref(bus);
      g_clear_error(&err);
      if (reply) {
        g_variant_unref(reply);
        return ok_status();
      }
    }
    gchar* folder = g_filename_to_uri(p.parent_path().c_str(), nullptr, nullptr);
    std::string folder_uri = folder ? folder : "";
    g_free(folder);
    return open_uri(folder_uri);
  }

  // --- ProcessControl -------------------------------------------------------------------------------
  void exit(int code) override {
    exit_code = code;
    gtk_main_quit();
  }
  void restart() override {
    restart_requested = true;
    exit_code = 0;
    gtk_main_quit();
  }

  // Starts the next copy once this one has let go of the instance and the data folder.
  void spawn_successor() {
    auto exe = process_info::executable_path();
    if (!exe) {
      std::fprintf(stderr, "[vocaro] restart failed: %s\n", exe.error().c_str());
      return;
    }
    if (options.instance) options.instance->release();
    options.data_folder.reset();
    std::vector<std::string> argv{exe->string()};
    // Flags carry over; a launching link was already delivered and must not be again.
    for (std::size_t i = 1; i < options.args.size(); ++i) {
      if (options.args[i].starts_with("--")) argv.push_back(options.args[i]);
    }
    std::vector<gchar*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    GError* err = nullptr;
    gboolean spawned = FALSE;
    // The next copy starts from the user's own file mask, as this one did.
    private_files::with_user_mask([&] {
      spawned = g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    });
    if (!spawned) {
      std::fprintf(stderr, "[vocaro] restart failed: %s\n", err ? err->message : "spawn");
      g_clear_error(&err);
    }
  }

  // --- events ---------------------------------------------------------------------------------------
  // Main thread only.
  void deliver(const std::string& event, const std::string& payload) { gate->deliver(event, payload); }

  // Main thread only: tells the page the window's size now.
  void report_size(WindowSize size) {
    last_size = size;
    deliver("vo:window-resized", OrderedJson{{"width", size.width}, {"height", size.height}}.dump());
  }

  // Main thread only: the window is going; nothing may reach its web view from here on.
  void on_window_destroyed() {
    gate->open.store(false);
    gate->view = nullptr;
    view = nullptr;
  }

  // Main thread only: a logout, shutdown or SIGTERM. A live call is saved by the page first; its
  // `app_exit` ends the loop, or the time limit does.
  void on_session_end() {
    switch (close_guard.on_session_end()) {
      case CloseGuard::Step::quit_now: gtk_main_quit(); return;
      case CloseGuard::Step::save_then_quit:
        std::fprintf(stderr, "[vocaro] session ending during a call: saving it first\n");
        deliver(kSessionEndingEvent, "null");
        g_timeout_add_seconds(
            static_cast<guint>(kSessionSaveLimit.count()),
            [](gpointer) -> gboolean {
              std::fprintf(stderr, "[vocaro] the call's save took too long; quitting\n");
              gtk_main_quit();
              return G_SOURCE_REMOVE;
            },
            nullptr);
        return;
      default: return;
    }
  }

  // --- second launch --------------------------------------------------------------------------------
  void on_handover(const Handover& h) {
    if (auto link = deep_link_from_args(h.args)) {
      links.set_current(*link);
      deliver("vo:deep-link", Json::array({*link}).dump());
    }
    if (!window) return;
    if (!gtk_widget_get_visible(window)) gtk_widget_show(window);
    if (!minimized && !gtk_window_is_active(GTK_WINDOW(window))) gtk_window_present(GTK_WINDOW(window));
  }

  // --- bridge ---------------------------------------------------------------------------------------
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    // The reply may come later, outside any script call, so keep the message's own context.
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto answer = [reply, ctx](const std::string& text) {
      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
      if (v) {
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, "bridge reply failed");
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!jsc_value_is_string(value)) {
      return answer(bridge_reply(Json(), fail("bridge message is not text")));
    }
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    // Only the embedded page can fetch from the app's scheme; a development server's page gets every
    // result in the reply itself.
    const bool embedded = page && app.embeds(page);
    serve_bridge_message(*bridge, app, page ? page : "", message, answer, embedded ? &shelf : nullptr);
  }
};

namespace {

using Impl = GtkShell::Impl;

// Takes `body`'s reference.
void finish_request(WebKitURISchemeRequest* request, GBytes* body, int status, const std::string& content_type,
                    const std::string& content_security_policy) {
  const gsize size = g_bytes_get_size(body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A kept result, handed to WebKit without a copy; a name unknown or already served gets 404.
void serve_reply_body(WebKitURISchemeRequest* request, Impl& impl, std::string_view name) {
  auto body = impl.reply_bodies.take(name);
  if (!body) return finish_request(request, g_bytes_new(nullptr, 0), 404, "text/plain", "");
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  finish_request(request, bytes, 200, "application/json", "");
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "/";
  if (path.starts_with(kReplyBodyPath)) {
    return serve_reply_body(request, *impl, path.substr(kReplyBodyPath.size()));
  }
  ServedAsset served = impl->options.assets ? impl->options.assets->serve(path) : ServedAsset{};
  finish_request(request, g_bytes_new(served.body.data(), served.body.size()), served.status,
                 mime_only(served.content_type), served.content_security_policy);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Impl*>(data)->on_message(value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->may_navigate_to(uri)) return FALSE;
  // Nothing outside the app ever opens inside the window: web links go to the browser, the rest nowhere.
  webkit_policy_decision_ignore(decision);
  if (uri && is_openable_url(uri)) {
    if (auto opened = impl->open_uri(uri); !opened) {
      std::fprintf(stderr, "[vocaro] couldn't open %s: %s\n", uri, opened.error().c_str());
    }
  }
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  GdkWindow* gdk = gtk_widget_get_window(impl->window);
  const auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  if (!impl->maximizing && !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
    impl->normal_rect = impl->current_rect();
  }
  WindowSize size = impl->inner_size();
  if (impl->maximize_at && impl->maximize_at->width == size.width && impl->maximize_at->height == size.height) {
    impl->maximize_at.reset();
    impl->maximize();
  }
  if (size.width != impl->last_size.width || size.height != impl->last_size.height) impl->report_size(size);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) impl->maximizing = false;
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    impl->report_size(impl->inner_size());
  }
  return FALSE;
}

// A close from the window manager, Alt+F4 or the page's Close button: during a call the page asks first.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->close_guard.on_close_request() != CloseGuard::Step::ask_page) return FALSE;
  impl->deliver(kCloseRequestedEvent, "null");
  return TRUE;
}

gboolean on_end_signal(gpointer data) {
  static_cast<Impl*>(data)->on_session_end();
  return G_SOURCE_CONTINUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  static_cast<Impl*>(data)->on_window_destroyed();
  gtk_main_quit();
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) { return static_cast<Impl*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::kProductName.data());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

}  // namespace

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

GtkShell::~GtkShell() = default;

namespace {

// The shell's own commands beside the host's: the facilities, the start-up trace and, when a WebDriver
// drives the window, the event emitter the driven tests use.
void register_shell_commands(Impl& s, GtkShell& shell, Bridge& bridge) {
  register_shell_facilities(bridge, {s, s, s, s.links, &s.secrets});
  register_close_guard(bridge, s.close_guard);
  // Tests and the scripted demo export into a folder instead of answering a dialog.
  if (const char* dir = std::getenv("VOCARO_EXPORT_DIR"); dir && *dir) {
    s.exports = std::make_unique<FolderExportTarget>(dir);
  } else {
    s.exports = std::make_unique<GtkExportDialog>(s.window);
  }
  register_export_command(bridge, *s.exports);
  if (!s.options.automation) return;
  // Lets a driven test see an event that starts on another thread, as speech events do. With `repeat`,
  // the thread keeps emitting until the shell has finished, as a live call's streams do when the window
  // closes.
  bridge.add("automation_emit", [&shell, &s](const Json& a) -> CommandResult {
    std::string event = a.value("event", "");
    // The payload comes as JSON text so its member order survives the trip.
    std::string payload = a.value("payloadText", "null");
    if (!a.value("repeat", false)) {
      std::thread([&shell, event, payload] { shell.emit(event, payload); }).detach();
      return raw_null();
    }
    if (s.automation_emitter.joinable()) return fail("an emitter is already running");
    s.automation_emitter = std::thread([&shell, &s, event, payload] {
      while (!s.automation_stop.load()) {
        shell.emit(event, payload);
        ++s.automation_emitted;
        // About the pace of two speakers' transcript results, without flooding the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    return raw_null();
  });
}

// The web view's storage under the app's data folder, and the asset protocol that serves the page.
WebKitWebContext* build_web_context(Impl& s) {
  std::string base = s.options.data_dir + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page that never navigates: no back-forward or page caches worth their memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &s);
  }
  return context;
}

// The bridge script, injected before any page script, and the message handler that serves commands.
WebKitUserContentManager* build_content_manager(Impl& s) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = bridge_script(BridgeTransport::WebKit);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::vocaro", G_CALLBACK(on_script_message), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vocaro", nullptr);
  return content;
}

// Takes the content manager's reference.
WebKitWebView* build_view(Impl& s, WebKitWebContext* context, WebKitUserContentManager* content) {
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "is-controlled-by-automation", s.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, !s.options.dev_url.empty() || s.options.automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The UI is flat panels and text: software painting costs far less memory than a GL compositor.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA background{0x0a / 255.0, 0x0b / 255.0, 0x0e / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  return view;
}

// The main window from its definition, holding the view.
GtkWidget* build_window(Impl& s) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, "main");
  gtk_window_set_role(window, "main");
  gtk_window_set_title(window, identity::kProductName.data());
  gtk_window_set_default_size(window, kMainStartSize.width, kMainStartSize.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(s.view));
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &s);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroy), &s);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &s);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), &s);
  return widget;
}

}  // namespace

int GtkShell::run(Bridge& bridge) {
  Impl& s = *impl_;
  s.bridge = &bridge;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "vocaro: the application failed to run: cannot open a display\n");
    return 1;
  }
  g_set_prgname("vocaro");
  g_set_application_name(identity::kProductName.data());

  register_shell_commands(s, *this, bridge);
  WebKitWebContext* context = build_web_context(s);
  s.view = build_view(s, context, build_content_manager(s));
  s.gate->view = s.view;
  s.window = build_window(s);
  s.set_min_size(kMainMinSize);
  // Setup step: no system frame, whatever the window manager or theme would give it.
  gtk_window_set_decorated(GTK_WINDOW(s.window), FALSE);

  // A logout ends the session's processes with SIGTERM (SIGHUP when the terminal goes); either way a
  // live call is saved before the app ends.
  const guint end_signals[] = {g_unix_signal_add(SIGTERM, on_end_signal, &s),
                               g_unix_signal_add(SIGHUP, on_end_signal, &s),
                               g_unix_signal_add(SIGINT, on_end_signal, &s)};

  std::optional<InstanceWatch> later_launches;
  if (s.options.instance) {
    later_launches.emplace(
        *s.options.instance, [&s](const Handover& h) { s.on_handover(h); },
        [](const std::string& line) { std::fprintf(stderr, "[vocaro] %s\n", line.c_str()); });
  }

  webkit_web_view_load_uri(s.view, s.app.start_url().c_str());
  gtk_widget_show_all(s.window);
  gtk_window_present(GTK_WINDOW(s.window));
  gtk_main();
  for (guint id : end_signals) g_source_remove(id);
  later_launches.reset();

  // The loop may also end by exit() or restart() with the window still up: close the gate either way.
  s.on_window_destroyed();
  if (s.restart_requested) s.spawn_successor();
  g_object_unref(context);
  if (s.automation_emitter.joinable()) {
    // Events emitted after the loop has ended must be dropped: let some more come before stopping.
    const int at_close = s.automation_emitted.load();
    for (int i = 0; i < 2000 && s.automation_emitted.load() < at_close + 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s.automation_stop.store(true);
    s.automation_emitter.join();
  }
  return s.exit_code;
}

void GtkShell::emit(std::string_view event, std::string payload_json) noexcept {
  try {
    const auto& gate = impl_->gate;
    if (!gate->open.load()) return;
    MainGate::post(gate, [g = gate.get(), event = std::string(event), payload = std::move(payload_json)] {
      g->deliver(event, payload);
    });
  } catch (...) {
  }
}

void GtkShell::post_to_main(std::function<void()> fn) { MainGate::post(impl_->gate, std::move(fn)); }

}  // namespace vocaro::gtk
