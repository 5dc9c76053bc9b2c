/*
 * Runs the host's shell commands by name through a Bridge and checks the JSON text or error they
 * answer, along with what reached recording fakes for the window, opener, process and secret
 * store. Fixtures register the commands over the fakes before each test, so a refusal can be shown
 * to change nothing. Secret commands answer through a callback, and the test decides when the
 * store settles. Plain tests cover the rules for panel placement and deep links. The
 * single-instance tests use real sockets, threads and a forked process, because a later launch
 * needs the owner to accept its hand-over while it waits.
 */
#include "shell/facilities.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "shell/single_instance.hpp"
#include "temp_dir.hpp"

namespace vocaro {
namespace {

// Actions are recorded in the order they arrive, while queries read plain fields or fixed values.
// A test can set `maximized` or `rect` beforehand and then compare both the state and the exact
// sequence of calls. set_keep_above leaves no entry in `calls`, so tests look at `above` instead.
struct FakeWindow final : WindowControls {
  std::vector<std::string> calls;
  bool maximized = false;
  void minimize() override { calls.push_back("minimize"); }
  void toggle_maximize() override {
    maximized = !maximized;
    calls.push_back("toggle_maximize");
  }
  void close() override { calls.push_back("close"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return false; }
  bool is_visible() const override { return true; }
  bool is_focused() const override { return true; }
  bool is_decorated() const override { return false; }
  WindowSize inner_size() const override { return {1100, 720}; }
  std::string title() const override { return "Vocaro"; }

  // A desktop of two monitors side by side, each with a 32 px panel at the top.
  WindowRect rect{250, 140, 1100, 720};
  WindowSize min_size = kMainMinSize;
  bool above = false;
  WindowGeometry geometry() const override { return {rect, maximized}; }
  // The right edges are at 1600 and 2880 and the bottom edges at 1000 and 1024. The placements
  // expected from the compact view follow from these numbers.
  std::vector<WindowRect> work_areas() const override { return {{0, 32, 1600, 968}, {1600, 32, 1280, 992}}; }
  // Rectangle, minimum size and maximized state change together in one call. The rectangle is kept
  // even when maximizing, as it is the size the window returns to once unmaximized.
  void place(const WindowRect& r, WindowSize min, bool maximize) override {
    maximized = maximize;
    rect = r;
    min_size = min;
    calls.push_back(maximize ? "place maximized" : "place");
  }
  void set_keep_above(bool on) override { above = on; }
  bool is_keep_above() const override { return above; }
};

// A revealed path is recorded with a prefix, so it can't be mistaken for an opened URI. The empty
// path is the one input that fails, which lets a test follow an opener's error through to the
// command's answer.
struct FakeOpener final : SystemOpener {
  std::vector<std::string> opened;
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return ok_status();
  }
  Status reveal(const std::string& path) override {
    if (path.empty()) return fail("no such file");
    opened.push_back("reveal:" + path);
    return ok_status();
  }
};

// Requests are noted and control returns to the caller, so the test process survives an exit or a
// restart.
struct FakeProcess final : ProcessControl {
  std::vector<std::string> calls;
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void restart() override { calls.push_back("restart"); }
};

// The fakes are declared before the bridge and so are destroyed after it: the commands registered
// on the bridge act on objects that outlive it.
class FacilitiesTest : public ::testing::Test {
 protected:
  FakeWindow window;
  FakeOpener opener;
  FakeProcess process;
  DeepLinks links;
  Bridge bridge;
  void SetUp() override { register_shell_facilities(bridge, {window, opener, process, links}); }
  // Without `args` the command receives JSON null rather than an empty object, so a test can also
  // cover a call that passes nothing.
  CommandResult call(std::string_view name, const char* args = nullptr) {
    return bridge.invoke(name, args ? Json::parse(args) : Json());
  }
};

TEST_F(FacilitiesTest, AllowedWindowActionsAndQueries) {
  EXPECT_EQ(call("window_is_maximized")->text, "false");
  // An action without a result answers the JSON text null. The same query before and after the
  // toggle shows that the answer comes from the window's state.
  EXPECT_EQ(call("window_toggle_maximize")->text, "null");
  EXPECT_EQ(call("window_is_maximized")->text, "true");
  EXPECT_EQ(call("window_minimize")->text, "null");
  EXPECT_EQ(call("window_start_dragging")->text, "null");
  EXPECT_EQ(call("window_close")->text, "null");
  EXPECT_EQ(call("window_inner_size")->text, R"({"width":1100,"height":720})");
  EXPECT_EQ(call("window_is_decorated")->text, "false");
  EXPECT_EQ(call("window_title")->text, R"("Vocaro")");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"toggle_maximize", "minimize", "start_dragging", "close"}));
}

TEST_F(FacilitiesTest, WindowActionsOutsideTheCapabilityAreRefusedAndChangeNothing) {
  for (const char* name : {"window_set_always_on_top", "window_set_size", "window_set_position", "window_hide",
                           "window_set_focus", "window_set_content_protected", "window_set_decorations"}) {
    // The arguments are the same for each name and the expected error mentions just the action, so
    // the refusal depends on the name and not on the value passed.
    auto r = call(name, R"({"value":true})");
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "window action `" + std::string(name) + "` is not allowed for the main window");
  }
  EXPECT_TRUE(window.calls.empty());
}

TEST(CompactPlacement, KeepsThePanelWholeOnTheMonitorItIsOn) {
  // Without a wanted place the panel goes 16 px in from the top right of the window's monitor: x =
  // 1600 - 440 - 16 = 1144 and y = 32 + 16 = 48. A wanted place moves just far enough to fit: x
  // 2700 becomes 2880 - 440 = 2440, while 1160 + 440 = 1600 touches the edge and stays.
  const std::vector<WindowRect> areas{{0, 32, 1600, 968}, {1600, 32, 1280, 992}};
  const WindowRect centred{250, 140, 1100, 720};
  const WindowSize panel{440, 260};
  // The panel's centre picks the monitor: 1500 + 220 = 1720 lies past 1600, so the second one is
  // used and x moves to 1600. A panel larger than the area keeps its size and is aligned to the
  // top left. With no areas, it takes the top right corner of the current window without a margin:
  // 250 + 1100 - 440 = 910.
  struct Case {
    const char* what;
    std::optional<WindowPoint> wanted;
    WindowRect current;
    std::vector<WindowRect> areas;
    WindowRect placed;
  } cases[] = {
      {"first time: top right of the window's monitor", std::nullopt, centred, areas, {1144, 48, 440, 260}},
      {"first time on the second monitor", std::nullopt, {1900, 100, 900, 600}, areas, {2424, 48, 440, 260}},
      {"remembered place inside the screen", WindowPoint{40, 700}, centred, areas, {40, 700, 440, 260}},
      {"left where it touches the bottom edge", WindowPoint{1160, 740}, centred, areas, {1160, 740, 440, 260}},
      {"hanging off the right edge of the desktop", WindowPoint{2700, 300}, centred, areas, {2440, 300, 440, 260}},
      {"under the top panel", WindowPoint{100, 0}, centred, areas, {100, 32, 440, 260}},
      {"off every monitor: onto the nearest", WindowPoint{-900, -900}, centred, areas, {0, 32, 440, 260}},
      {"across two monitors: onto the one with its centre",
       WindowPoint{1500, 400},
       centred,
       areas,
       {1600, 400, 440, 260}},
      {"remembered on a monitor since unplugged",
       WindowPoint{2000, 500},
       centred,
       {{0, 32, 1600, 968}},
       {1160, 500, 440, 260}},
      {"a screen narrower than the panel", WindowPoint{50, 50}, centred, {{0, 0, 400, 240}}, {0, 0, 440, 260}},
      {"no monitor known", std::nullopt, centred, {}, {910, 140, 440, 260}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_compact(panel, c.wanted, c.current, c.areas), c.placed) << c.what;
  }
}

TEST_F(FacilitiesTest, CompactViewGivesBackTheFullWindowItTookOver) {
  // Starting maximized makes the restore prove that both the rectangle and the maximized flag were
  // remembered, since entering the compact view places the panel unmaximized and so overwrites
  // both.
  window.maximized = true;
  window.rect = {300, 200, 1200, 800};  // the size it returns to when unmaximized
  ASSERT_EQ(call("window_is_compact")->text, "false");
  ASSERT_TRUE(call("window_enter_compact", R"({"width":440,"height":260})").ok());
  EXPECT_EQ(window.rect, (WindowRect{1144, 48, 440, 260}));
  // The full window's minimum of 900 by 600 would not admit a panel of 440 by 260, so entering
  // passes a smaller minimum in the same call as the rectangle.
  EXPECT_EQ(window.min_size.width, 360);
  EXPECT_EQ(window.min_size.height, 200);
  EXPECT_EQ(call("window_is_compact")->text, "true");
  EXPECT_EQ(call("window_outer_position")->text, R"({"x":1144,"y":48})");

  ASSERT_TRUE(call("window_set_keep_above", R"({"above":true})").ok());
  EXPECT_EQ(call("window_is_always_on_top")->text, "true");
  // Moved to a remembered place: the full window's geometry is still the one from before the first entry.
  ASSERT_TRUE(call("window_enter_compact", R"({"width":480,"height":300,"x":20,"y":600})").ok());
  EXPECT_EQ(window.rect, (WindowRect{20, 600, 480, 300}));

  ASSERT_TRUE(call("window_restore_geometry").ok());
  EXPECT_EQ(window.rect, (WindowRect{300, 200, 1200, 800}));
  // The restore undoes each thing the compact view changed: the minimum size, the maximized state
  // and keep-above, which the full window may not have.
  EXPECT_EQ(window.min_size.width, 900);
  EXPECT_EQ(window.min_size.height, 600);
  EXPECT_TRUE(window.maximized);
  EXPECT_FALSE(window.above);
  EXPECT_EQ(call("window_is_compact")->text, "false");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"place", "place", "place maximized"}));

  // Nothing to give back: a second restore changes nothing.
  ASSERT_TRUE(call("window_restore_geometry").ok());
  EXPECT_EQ(window.calls.size(), 3u);
}

TEST_F(FacilitiesTest, TheFullWindowIsNeverKeptAboveOthers) {
  auto r = call("window_set_keep_above", R"({"above":true})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "window action `window_set_keep_above` is only allowed in the compact view");
  EXPECT_FALSE(window.above);
  // Switching it off is accepted in the full view too, since that asks for the state the window
  // must already have there.
  EXPECT_TRUE(call("window_set_keep_above", R"({"above":false})").ok());
}

TEST_F(FacilitiesTest, CompactSizeAndPlaceAreChecked) {
  // The values 359 and 601 miss their ranges by one. A fraction is a type error and is not
  // rounded. The coordinates form one value, so `x` without `y` is refused rather than completed
  // with a default.
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"width":359,"height":260})",
       "invalid args `width` for command `window_enter_compact`: invalid value: integer `359`, expected an integer "
       "from "
       "360 to 900"},
      {R"({"width":440,"height":601})",
       "invalid args `height` for command `window_enter_compact`: invalid value: integer `601`, expected an integer "
       "from 200 to 600"},
      {R"({"width":440.5,"height":260})",
       "invalid args `width` for command `window_enter_compact`: invalid type: floating point `440.5`, expected an "
       "integer from 360 to 900"},
      {R"({"height":260})", "invalid args `width` for command `window_enter_compact`: missing field `width`"},
      {R"({"width":440,"height":260,"x":"left","y":0})",
       "invalid args `x` for command `window_enter_compact`: invalid type: string \"left\", expected an integer from "
       "-1048576 to 1048576"},
      {R"({"width":440,"height":260,"x":99999999999,"y":0})",
       "invalid args `x` for command `window_enter_compact`: invalid value: integer `99999999999`, expected an integer "
       "from -1048576 to 1048576"},
      {R"({"width":440,"height":260,"x":10})",
       "invalid args for command `window_enter_compact`: give both `x` and `y` or neither"},
  };
  for (const auto& c : cases) {
    auto r = call("window_enter_compact", c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  // Arguments are checked before anything is done: no row places the window or switches the
  // compact view on, so there is no half-entered state to restore from.
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(call("window_is_compact")->text, "false");
}

TEST_F(FacilitiesTest, OpenerTakesOnlyWebMailAndPhoneLinks) {
  // The scheme is compared without regard to case. A web link needs both slashes and a host after
  // them, and a space makes the URL unacceptable even when the rest is well formed.
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://vocaro.example/terms", true},
      {"HTTP://vocaro.example", true},
      {"mailto:help@vocaro.example", true},
      {"tel:+15551234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vocaro://auth?x=1", false},
      {"https:/missing-slash", false},
      {"https:///no-host", false},
      {"https://a.example/ space", false},
      {"", false},
      {"ftp://a.example", false},
      {"/relative/path", false},
  };
  for (const auto& c : cases) {
    // The rule is checked on its own and again through the command, so a command that stopped
    // applying it would fail here.
    EXPECT_EQ(is_openable_url(c.url), c.allowed) << c.url;
    auto r = call("open_url", Json{{"url", c.url}}.dump().c_str());
    EXPECT_EQ(r.ok(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(r.error(), "not allowed to open this URL: only http, https, mailto: and tel: links");
    }
  }
  // Four rows are allowed, so a refused URL that still reached the opener would raise this count.
  EXPECT_EQ(opener.opened.size(), 4u);
  EXPECT_EQ(call("open_url", R"({"url":5})").error(),
            "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call("reveal_path", R"({"path":""})").error(), "couldn't reveal the file: no such file");
}

TEST_F(FacilitiesTest, ProcessControlAndDeepLinks) {
  EXPECT_EQ(call("deep_link_current")->text, "null");
  links.set_current("vocaro://auth/callback?token_hash=abc");
  EXPECT_EQ(call("deep_link_current")->text, R"("vocaro://auth/callback?token_hash=abc")");
  EXPECT_TRUE(call("app_exit", R"({"code":3})").ok());
  // A missing code means 0, but a code of the wrong type is refused instead of falling back to 0.
  // That is why the process sees two exits and not three.
  EXPECT_TRUE(call("app_exit").ok());
  EXPECT_FALSE(call("app_exit", R"({"code":"x"})").ok());
  EXPECT_TRUE(call("app_restart").ok());
  EXPECT_EQ(process.calls, (std::vector<std::string>{"exit 3", "exit 0", "restart"}));
}

// A keyring that answers later, as the Secret Service does: each call waits until the test settles it.
struct FakeSecrets final : SecretStore {
  // No value means that no secret is kept, which is different from keeping an empty string.
  std::optional<std::string> stored;
  std::string failure;  // non-empty: the next calls fail with it
  std::vector<std::function<void()>> pending;
  // Both `failure` and `stored` are looked at when the call is settled, not when it is made.
  // Waiting calls run in the order they were queued, so a read queued behind a write sees the new
  // value.
  void read(ReadDone done) override {
    pending.push_back([this, done] {
      if (!failure.empty()) return done(fail(failure));
      done(stored);
    });
  }
  void write(std::optional<std::string> value, WriteDone done) override {
    pending.push_back([this, value, done] {
      if (!failure.empty()) return done(fail(failure));
      stored = value;
      done(ok_status());
    });
  }
  // The list is moved out before its entries run. A callback that starts another store call then
  // adds to the emptied list, where it waits for the next settle, and the loop is not disturbed.
  void settle() {
    auto now = std::move(pending);
    pending.clear();
    for (auto& fn : now) fn();
  }
};

// This SetUp replaces the inherited one and registers on a second bridge, so `bridge` has no
// commands in these tests and `call` can't reach any. Use call_async here.
class SecretFacilitiesTest : public FacilitiesTest {
 protected:
  FakeSecrets secrets;
  Bridge with_secrets;
  void SetUp() override { register_shell_facilities(with_secrets, {window, opener, process, links, &secrets}); }
  // Invokes and settles; the answer as the page gets it: the JSON text, or "error: {text}".
  std::string call_async(std::string_view name, const Json& args = Json()) {
    std::optional<CommandResult> answer;
    with_secrets.invoke(name, args, [&](CommandResult r) { answer = std::move(r); });
    // An answer that is already there before settling did not wait for the store. The prefix makes
    // this visible, so a row that expects "early: " also proves that the command was refused
    // without the store's reply.
    if (answer) return "early: " + (answer->ok() ? (*answer)->text : answer->error());
    secrets.settle();
    if (!answer) return "never answered";
    return answer->ok() ? (*answer)->text : "error: " + answer->error();
  }
};

TEST_F(SecretFacilitiesTest, ReadAndWriteOneSecretAnsweringWhenTheStoreDoes) {
  EXPECT_EQ(call_async("secret_read"), "null");
  const std::string session = R"({"sb-proj-auth-token":"{\"refresh_token\":\"r1\"}"})";
  EXPECT_EQ(call_async("secret_write", Json{{"value", session}}), "null");
  EXPECT_EQ(secrets.stored, session);
  // The secret is itself JSON text, yet it comes back as one quoted string and not as an object.
  // Writing null afterwards removes it, after which a read answers null again.
  EXPECT_EQ(call_async("secret_read"), Json(session).dump());
  EXPECT_EQ(call_async("secret_write", Json{{"value", nullptr}}), "null");
  EXPECT_EQ(secrets.stored, std::nullopt);
  EXPECT_EQ(call_async("secret_read"), "null");
}

TEST_F(SecretFacilitiesTest, RefusalsAndStoreFailuresAreTextsWithoutTheSecret) {
  // The size limit is inclusive: one byte more than kMaxSecretBytes is refused, and exactly
  // kMaxSecretBytes is stored below. The NUL row needs the explicit length 3, because a string
  // built from the bare literal would end after "a".
  struct Case {
    Json args;
    std::string answer;
  } refused[] = {
      {Json{{"value", 5}},
       "early: invalid args `value` for command `secret_write`: invalid type: integer `5`, expected a string or null"},
      {Json{{"value", std::string(kMaxSecretBytes + 1, 'x')}},
       "early: couldn't store the secret: it is larger than 64 KiB"},
      {Json{{"value", std::string("a\0b", 3)}}, "early: couldn't store the secret: it holds a NUL character"},
  };
  for (const auto& c : refused) EXPECT_EQ(call_async("secret_write", c.args), c.answer) << c.args.dump();
  EXPECT_EQ(call_async("secret_write", Json{{"value", std::string(kMaxSecretBytes, 'x')}}), "null");

  // Failures of the store arrive once it settles, hence "error: " instead of "early: ". The whole
  // text is compared, so a message that repeated the value being written would fail the test.
  secrets.failure = "The name org.freedesktop.secrets was not provided by any .service files";
  EXPECT_EQ(call_async("secret_read"),
            "error: couldn't read the secret: The name org.freedesktop.secrets was not provided by any .service files");
  EXPECT_EQ(
      call_async("secret_write", Json{{"value", "refresh-token-r1"}}),
      "error: couldn't store the secret: The name org.freedesktop.secrets was not provided by any .service files");
}

TEST_F(SecretFacilitiesTest, BytesThatAreNotTextReachThePageReplacedNotAsACrash) {
  // The byte 0xFF can't occur in UTF-8. The answer has U+FFFD in its place, the bytes EF BF BD,
  // and the text before it is unchanged.
  secrets.stored = std::string("ok\xff", 3);
  EXPECT_EQ(call_async("secret_read"), "\"ok\xEF\xBF\xBD\"");
}

TEST_F(FacilitiesTest, WithoutASecretStoreThePageIsNotOfferedOne) {
  // Without a store the names are absent from the bridge, rather than registered and failing when
  // called.
  EXPECT_FALSE(bridge.has("secret_read"));
  EXPECT_FALSE(bridge.has("secret_write"));
}

TEST(DeepLinkRule, ProgramPathPlusExactlyOneVocaroUrl) {
  using Args = std::vector<std::string>;
  // Exactly one argument must follow the program path. The scheme matches in any case and the link
  // is returned as it was given. The slashes are optional, but something must follow the colon,
  // and a space spoils the link. Two valid links give none, as neither is preferred.
  struct Case {
    Args args;
    std::optional<std::string> link;
  } cases[] = {
      {{"vocaro", "vocaro://auth?token_hash=t"}, "vocaro://auth?token_hash=t"},
      {{"/usr/bin/vocaro", "VOCARO://auth#access_token=a"}, "VOCARO://auth#access_token=a"},
      {{"vocaro", "vocaro:x"}, "vocaro:x"},
      {{"vocaro"}, std::nullopt},
      {{"vocaro", "vocaro://a", "vocaro://b"}, std::nullopt},
      {{"vocaro", "https://vocaro.example"}, std::nullopt},
      {{"vocaro", "--automation"}, std::nullopt},
      {{"vocaro", "vocaro:"}, std::nullopt},
      {{"vocaro", "vocaroo://a"}, std::nullopt},
      {{"vocaro", "vocaro://a b"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_from_args(c.args), c.link) << c.args.back();
}

TEST(SingleInstance, ALaterLaunchHandsItsCommandLineToTheRunningCopy) {
  test::TempDir tmp;
  std::string dir = (tmp.path() / "rt").string();
  auto first = claim_instance(dir, {{"vocaro"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->owner);
  EXPECT_FALSE(first->handed_over);

  std::optional<Handover> received;
  // The later launch waits for an acknowledgement, so the owner has to accept on another thread
  // while claim_instance runs on this one. The loop stops after 500 tries of 10 ms, about 5 s, so
  // a lost hand-over fails the test instead of hanging it.
  std::thread server([&] {
    // The running copy's event loop would wait for the descriptor; poll it here.
    for (int i = 0; i < 500 && !received; ++i) {
      received = first->owner->accept_handover();
      if (!received) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto second = claim_instance(dir, {{"vocaro", "vocaro://auth?token_hash=t"}, "/home/someone"});
  // The server thread writes `received`, so it must have ended before the checks read it.
  server.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->owner);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, (std::vector<std::string>{"vocaro", "vocaro://auth?token_hash=t"}));
  EXPECT_EQ(received->cwd, "/home/someone");
  // The mask compares the nine access bits and ignores special ones. Access for the owner alone
  // keeps other users away from the socket inside the directory.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(SingleInstance, AReleasedOrAbandonedInstanceDoesNotBlockTheNextStart) {
  test::TempDir tmp;
  std::string dir = (tmp.path() / "rt").string();
  {
    auto first = claim_instance(dir, {{"vocaro"}, "/"});
    ASSERT_TRUE(first.ok() && first->owner);
  }  // gone without ceremony; a socket file may be left behind like after a crash
  // If a socket is still at this path, opening it as a file fails and the socket stays; otherwise
  // a plain file takes its place. Either way something occupies the name, and the next start has
  // to get past it.
  std::ofstream(dir + "/instance.sock") << "stale";
  auto next = claim_instance(dir, {{"vocaro"}, "/"});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next->owner);
}

// The first copy as its own process serving hand-overs from its loop, so that it can be stopped with
// SIGSTOP like a copy whose main thread is stuck. Each hand-over it takes is written to `report` as
// the second argument and a newline.
pid_t run_first_copy(const std::string& dir, int ready, int report) {
  // The parent returns at once with the child's id, or with -1 if the fork failed. The child stays
  // in this function until it is killed, so it can't run the rest of the test a second time.
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto claim = claim_instance(dir, {{"vocaro"}, "/"});
  char ok = claim.ok() && claim->owner ? '1' : '0';
  (void)!::write(ready, &ok, 1);
  // _exit skips the exit handlers and buffered output inherited from the parent, which would
  // otherwise run or be written twice.
  if (ok != '1') ::_exit(1);
  for (;;) {
    pollfd p{claim->owner->fd(), POLLIN, 0};
    if (::poll(&p, 1, -1) <= 0) continue;
    // A hand-over may yield nothing, and a launch with just the program path has no second
    // argument. Both are passed over without a report.
    if (auto h = claim->owner->accept_handover(); h && h->args.size() > 1) {
      std::string line = h->args[1] + "\n";
      (void)!::write(report, line.data(), line.size());
    }
  }
}

TEST(SingleInstance, AStoppedRunningCopyMakesALaterLaunchGiveUpInsteadOfStartingASecondOne) {
  test::TempDir tmp;
  std::string dir = (tmp.path() / "rt").string();
  int ready[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  pid_t first = run_first_copy(dir, ready[1], report[1]);
  ASSERT_GT(first, 0);
  char ok = 0;
  // The child sends this byte after its claim, so the stop signal below can't arrive before it
  // owns the instance.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  ::kill(first, SIGSTOP);
  // Connecting can succeed while the owner is stopped, because the kernel queues connections for a
  // listening socket; what is missing is the acknowledgement. The result is therefore ok, yet
  // neither owner nor handed over, and `unresponsive` gives the reason.
  auto second = claim_instance(dir, {{"vocaro", "vocaro://one"}, "/"});
  ASSERT_TRUE(second.ok()) << "the lock exists, so this is no reason to run anyway: " << second.error();
  EXPECT_FALSE(second->owner) << "a second copy would share the first one's profile and history";
  EXPECT_FALSE(second->handed_over);
  EXPECT_EQ(second->unresponsive, "the running copy did not acknowledge the hand-over");

  // Once it runs again, the first copy takes the waiting command line, once, and serves later launches.
  ::kill(first, SIGCONT);
  auto third = claim_instance(dir, {{"vocaro", "vocaro://two"}, "/"});
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_TRUE(third->handed_over);
  std::string got;
  // A pipe carries bytes, not messages: one read may bring part of a line or both lines. Gathering
  // until the last line is complete and comparing the whole shows that each command line was taken
  // once and in order.
  while (got.find("vocaro://two\n") == std::string::npos) {
    char buf[256];
    ssize_t n = ::read(report[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "vocaro://one\nvocaro://two\n");
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  for (int fd : {ready[0], ready[1], report[0], report[1]}) ::close(fd);
}

TEST(SingleInstance, APeerThatTricklesItsCommandLineHoldsTheRunningCopyOnlyBriefly) {
  test::TempDir tmp;
  std::string dir = (tmp.path() / "rt").string();
  auto first = claim_instance(dir, {{"vocaro"}, "/"});
  ASSERT_TRUE(first.ok() && first->owner);

  std::atomic<bool> done{false};
  std::thread peer([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/instance.sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // One byte of a valid hand-over every 20 ms, then white space, never finishing while the test runs.
    std::string text = R"({"args":["vocaro","vocaro://slow"],"cwd":"/"})";
    // The text has 45 characters, so at one per 20 ms it needs about 900 ms, longer than the
    // owner's half second. MSG_NOSIGNAL matters once the owner has closed its end: a plain send
    // could then raise SIGPIPE and end the whole test process.
    for (std::size_t i = 0; !done; ++i) {
      char c = i < text.size() ? text[i] : ' ';
      (void)::send(fd, &c, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
  });
  pollfd p{first->owner->fd(), POLLIN, 0};
  // Waiting for the connection first keeps the peer's start-up out of the time measured below.
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(first->owner->accept_handover());
  auto held = std::chrono::steady_clock::now() - start;
  // The peer's loop ends on this flag alone, so it must be set before the join, which would
  // otherwise wait forever.
  done = true;
  peer.join();
  // The whole exchange has one budget of half a second; without it every trickled byte restarted a
  // one-second wait and the peer could hold the main thread for as long as it kept sending.
  EXPECT_LT(held, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vocaro
