/*
 * Puts the window and system commands on the bridge and holds the rules that limit them.
 * `register_shell_facilities` is the entry point: it binds command names to small functions that
 * check their arguments, call an interface from `ShellFacilities` and turn the outcome into JSON
 * or an error. Those functions keep references to the interfaces, which must therefore live as
 * long as the bridge can call them. The compact view's commands also share one state object that
 * remembers the full window. Placement, the URL test and the deep link rule keep no state and can
 * be called on their own.
 */
#include "shell/facilities.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/command_args.hpp"

namespace vocaro {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 0x7F may be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// RFC 3986 scheme: a letter, then letters, digits, "+", "-" or ".".
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // Callers compare against one spelling, and since the length is unchanged they can use it to
  // skip the scheme in the original text.
  return lower(scheme);
}

bool has_control_or_space(std::string_view s) {
  // Bytes from 0x80 up pass, so UTF-8 text is not refused; as signed chars they would be negative
  // and count as control characters.
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

RawJson boolean(bool v) { return RawJson{v ? "true" : "false"}; }

// The secret itself never reaches a log line or an error text; only the store's reason does.
void register_secret_store(Bridge& bridge, SecretStore& store) {
  bridge.add_async("secret_read", [&store](const Json&, CommandDone done) {
    // The result has two layers: the outer one says whether the store could be read, the inner one
    // whether it held a secret. An absent secret is answered with null, not with an error.
    store.read([done = std::move(done)](Expected<std::optional<std::string>> read) {
      if (!read) return done(fail("couldn't read the secret: " + read.error()));
      if (!*read) return done(raw_null());
      // Another program may have written bytes that are not text under our name: replaced, never thrown.
      done(RawJson{Json(**read).dump(-1, ' ', false, Json::error_handler_t::replace)});
    });
  });
  bridge.add_async("secret_write", [&store](const Json& a, CommandDone done) {
    auto value = args::Decoder("secret_write", a).optional_string("value");
    if (!value) return done(std::move(value).take_error());
    // The size counts bytes, not characters: 65536 pass and 65537 are refused. A missing value
    // skips both checks and goes to the store as an empty optional.
    if (*value && (*value)->size() > kMaxSecretBytes) {
      return done(fail("couldn't store the secret: it is larger than 64 KiB"));
    }
    if (*value && (*value)->find('\0') != std::string::npos) {
      return done(fail("couldn't store the secret: it holds a NUL character"));
    }
    store.write(std::move(*value), [done = std::move(done)](Status written) {
      done(written ? CommandResult(raw_null()) : CommandResult(fail("couldn't store the secret: " + written.error())));
    });
  });
}

// Squared distance from a point to a rectangle; zero inside it.
long long distance_to(const WindowRect& r, int x, int y) {
  // The last column inside is x + width - 1: for a rectangle at 0 with width 1920, 1919 gives 0,
  // 1920 gives 1 and -5 gives 5. The wide type keeps the squares from overflowing, as 100000
  // squared would in a 32-bit int.
  const long long dx = x < r.x ? r.x - x : (x >= r.x + r.width ? x - (r.x + r.width - 1) : 0);
  const long long dy = y < r.y ? r.y - y : (y >= r.y + r.height ? y - (r.y + r.height - 1) : 0);
  return dx * dx + dy * dy;
}

// `areas` must not be empty, since the end iterator would be dereferenced. On a tie the earlier
// area wins. The result refers into `areas` and is valid only as long as that vector.
const WindowRect& area_for(const std::vector<WindowRect>& areas, int x, int y) {
  return *std::min_element(areas.begin(), areas.end(), [&](const WindowRect& a, const WindowRect& b) {
    return distance_to(a, x, y) < distance_to(b, x, y);
  });
}

// Keeps [start, start + length) inside [lo, lo + span); a panel wider than the span starts at lo.
int keep_inside(int start, int length, int lo, int span) { return std::max(lo, std::min(start, lo + span - length)); }

// The compact view's memory of the full window, shared by its three commands. Main thread only.
struct CompactState {
  std::optional<WindowGeometry> full;  // set while the window is compact
};

void register_compact_view(Bridge& bridge, WindowControls& w) {
  // Each command's function holds its own shared pointer, so the state outlives this call and goes
  // away with the last of them.
  auto state = std::make_shared<CompactState>();
  bridge.add("window_enter_compact", [&w, state](const Json& a) -> CommandResult {
    // Every argument is checked before the window is touched, so a refused call changes neither
    // the window nor the saved geometry.
    args::Decoder decode("window_enter_compact", a);
    auto width = decode.integer("width", kCompactMinSize.width, kCompactMaxSize.width);
    if (!width) return std::move(width).take_error();
    auto height = decode.integer("height", kCompactMinSize.height, kCompactMaxSize.height);
    if (!height) return std::move(height).take_error();
    // Any point on a desktop of several monitors; the placement keeps the panel on one of them.
    constexpr int kFar = 1 << 20;
    auto x = decode.optional_integer("x", -kFar, kFar);
    if (!x) return std::move(x).take_error();
    auto y = decode.optional_integer("y", -kFar, kFar);
    if (!y) return std::move(y).take_error();
    if (x->has_value() != y->has_value())
      return fail("invalid args for command `window_enter_compact`: give both `x` and `y` or neither");
    std::optional<WindowPoint> wanted;
    if (*x) wanted = WindowPoint{**x, **y};
    // Must be read before `place` changes the window. On a second entry this is the panel's own
    // rectangle, so without a wanted point the panel goes to the corner of the monitor it is on
    // now.
    const WindowGeometry now = w.geometry();
    // Entering again (a new size or place) keeps the full window's geometry from the first time.
    if (!state->full) state->full = now;
    // The smaller minimum has to come with the new size, because the full window's limit of 900 by
    // 600 would not let it shrink to a panel.
    w.place(place_compact({*width, *height}, wanted, now.rect, w.work_areas()), kCompactMinSize, false);
    return raw_null();
  });
  bridge.add("window_set_keep_above", [&w, state](const Json& a) -> CommandResult {
    auto above = args::Decoder("window_set_keep_above", a).boolean("above");
    if (!above) return std::move(above).take_error();
    // The full window is never kept above others; only the compact panel may be.
    if (*above && !state->full)
      return fail("window action `window_set_keep_above` is only allowed in the compact view");
    // Switching off is accepted in both views, so the page can clear the setting without knowing
    // which one is showing.
    w.set_keep_above(*above);
    return raw_null();
  });
  bridge.add("window_restore_geometry", [&w, state](const Json&) -> CommandResult {
    // Nothing saved means the window is already full, so a repeated restore succeeds without
    // moving it.
    if (!state->full) return raw_null();
    // Copied first, because the reset destroys the saved value. Once it is empty, the next entry
    // into the compact view saves a fresh geometry.
    const WindowGeometry full = *state->full;
    state->full.reset();
    w.set_keep_above(false);
    w.place(full.rect, kMainMinSize, full.maximized);
    return raw_null();
  });
  bridge.add("window_is_compact", [state](const Json&) -> CommandResult { return boolean(state->full.has_value()); });
}

}  // namespace

WindowRect place_compact(WindowSize size, std::optional<WindowPoint> wanted, const WindowRect& current,
                         const std::vector<WindowRect>& work_areas) {
  // Without monitors nothing is clamped. The default keeps the window's top right corner in place:
  // a window at x 100 and 1100 wide gives a 360 wide panel x 840.
  if (work_areas.empty()) {
    if (wanted) return {wanted->x, wanted->y, size.width, size.height};
    return {current.x + current.width - size.width, current.y, size.width, size.height};
  }
  if (wanted) {
    // The panel's centre picks the monitor, not its corner, so a panel across two screens goes to
    // the one that holds its middle.
    const WindowRect& area = area_for(work_areas, wanted->x + size.width / 2, wanted->y + size.height / 2);
    // On a single area from 0 to 1920, a 400 wide panel wanted at 1800 moves to 1520, and one
    // wanted at -50 moves to 0.
    return {keep_inside(wanted->x, size.width, area.x, area.width),
            keep_inside(wanted->y, size.height, area.y, area.height), size.width, size.height};
  }
  const WindowRect& area = area_for(work_areas, current.x + current.width / 2, current.y + current.height / 2);
  // In a 1920 wide area at 0 a 400 wide panel lands at 1504. The margin gives way when room is
  // short: a 360 wide panel in a 370 wide area would start at -6 and is moved to 0.
  return {keep_inside(area.x + area.width - size.width - kCompactEdgeMargin, size.width, area.x, area.width),
          keep_inside(area.y + kCompactEdgeMargin, size.height, area.y, area.height), size.width, size.height};
}

const std::vector<std::string_view>& refused_window_actions() {
  static const std::vector<std::string_view> kRefused{"window_set_always_on_top",
                                                      "window_set_always_on_bottom",
                                                      "window_set_size",
                                                      "window_set_min_size",
                                                      "window_set_max_size",
                                                      "window_set_position",
                                                      "window_show",
                                                      "window_hide",
                                                      "window_set_focus",
                                                      "window_set_content_protected",
                                                      "window_set_decorations",
                                                      "window_set_fullscreen",
                                                      "window_set_title",
                                                      "window_set_skip_taskbar",
                                                      "window_set_resizable",
                                                      "window_center",
                                                      "window_set_visible_on_all_workspaces"};
  return kRefused;
}

bool is_openable_url(std::string_view url) {
  if (url.empty() || has_control_or_space(url)) return false;
  auto scheme = scheme_of(url);
  if (!scheme) return false;
  if (*scheme == "http" || *scheme == "https") {
    std::string_view rest = url.substr(scheme->size() + 1);
    return rest.starts_with("//") && rest.size() > 2 && rest[2] != '/';
  }
  return *scheme == "mailto" || *scheme == "tel";
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args) {
  // The first entry is the program path, so a link that comes together with a flag is not taken.
  if (args.size() != 2) return std::nullopt;
  const std::string& url = args[1];
  if (has_control_or_space(url)) return std::nullopt;
  auto scheme = scheme_of(url);
  // The length test refuses a bare `vocaro:`, which is 7 characters against a scheme of 6 plus the
  // colon. The scheme matches in either case, but the link is returned as it was written.
  if (!scheme || *scheme != "vocaro" || url.size() == scheme->size() + 1) return std::nullopt;
  return url;
}

void register_shell_facilities(Bridge& bridge, ShellFacilities f) {
  auto action = [&bridge](const char* name, auto fn) {
    bridge.add(name, [fn](const Json&) -> CommandResult {
      fn();
      return raw_null();
    });
  };
  // `f` is a local copy, but its members are references, so `w` binds to the window itself and
  // stays valid after this function returns.
  action("window_minimize", [&w = f.window] { w.minimize(); });
  action("window_toggle_maximize", [&w = f.window] { w.toggle_maximize(); });
  action("window_close", [&w = f.window] { w.close(); });
  action("window_start_dragging", [&w = f.window] { w.start_dragging(); });

  auto query = [&bridge](const char* name, auto fn) {
    bridge.add(name, [fn](const Json&) -> CommandResult { return boolean(fn()); });
  };
  query("window_is_maximized", [&w = f.window] { return w.is_maximized(); });
  query("window_is_minimized", [&w = f.window] { return w.is_minimized(); });
  query("window_is_visible", [&w = f.window] { return w.is_visible(); });
  query("window_is_focused", [&w = f.window] { return w.is_focused(); });
  query("window_is_decorated", [&w = f.window] { return w.is_decorated(); });
  query("window_is_always_on_top", [&w = f.window] { return w.is_keep_above(); });
  bridge.add("window_outer_position", [&w = f.window](const Json&) -> CommandResult {
    // This is the geometry's unmaximized rectangle, so a maximized window reports the place it
    // would return to.
    auto rect = w.geometry().rect;
    return to_raw(OrderedJson{{"x", rect.x}, {"y", rect.y}});
  });
  bridge.add("window_inner_size", [&w = f.window](const Json&) -> CommandResult {
    auto size = w.inner_size();
    return to_raw(OrderedJson{{"width", size.width}, {"height", size.height}});
  });
  bridge.add("window_title", [&w = f.window](const Json&) -> CommandResult { return to_raw(Json(w.title())); });
  register_compact_view(bridge, f.window);

  for (std::string_view name : refused_window_actions()) {
    // Capturing a view is enough here because the list is made of string literals, which last as
    // long as the program.
    bridge.add(std::string(name), [name](const Json&) -> CommandResult {
      return fail("window action `" + std::string(name) + "` is not allowed for the main window");
    });
  }

  bridge.add("open_url", [&opener = f.opener](const Json& a) -> CommandResult {
    auto url = args::Decoder("open_url", a).string("url");
    if (!url) return std::move(url).take_error();
    // The opener hands a URL to whatever program the system has for it, so this test is what
    // limits the page to four schemes.
    if (!is_openable_url(*url)) return fail("not allowed to open this URL: only http, https, mailto: and tel: links");
    if (auto opened = opener.open_uri(*url); !opened) return fail("couldn't open the URL: " + opened.error());
    return raw_null();
  });
  bridge.add("reveal_path", [&opener = f.opener](const Json& a) -> CommandResult {
    auto path = args::Decoder("reveal_path", a).string("path");
    if (!path) return std::move(path).take_error();
    if (auto shown = opener.reveal(*path); !shown) return fail("couldn't reveal the file: " + shown.error());
    return raw_null();
  });

  bridge.add("app_exit", [&process = f.process](const Json& a) -> CommandResult {
    int code = 0;
    // A missing or null code means 0; another type is refused before the process is asked to stop.
    if (auto it = a.find("code"); it != a.end() && !it->is_null()) {
      if (!it->is_number_integer()) {
        return fail("invalid args `code` for command `app_exit`: " + std::string("invalid type: ") +
                    args::describe(*it) + ", expected an integer");
      }
      code = it->get<int>();
    }
    // In the GTK shell this only asks the main loop to quit, so control comes back and the command
    // still returns its result.
    process.exit(code);
    return raw_null();
  });
  bridge.add("app_restart", [&process = f.process](const Json&) -> CommandResult {
    process.restart();
    return raw_null();
  });

  bridge.add("deep_link_current", [&links = f.links](const Json&) -> CommandResult {
    // Read anew at each call, so a link handed over by a second launch replaces the first. Reading
    // does not clear it.
    return links.current() ? to_raw(Json(*links.current())) : raw_null();
  });

  // Without a store, neither secret command is registered at all.
  if (f.secrets) register_secret_store(bridge, *f.secrets);

  // Benchmarks trace start-up through marks the page reports (its first paint); silent otherwise.
  bridge.add("app_mark", [trace = std::getenv("VOCARO_TRACE_STARTUP") != nullptr](const Json& a) -> CommandResult {
    // `trace` was settled when the command was registered, so changing the variable later has no
    // effect. A mark without a name prints as empty text.
    if (trace) std::fprintf(stderr, "[vocaro] startup mark %s\n", a.value("name", "").c_str());
    return raw_null();
  });
}

}  // namespace vocaro
