#include "shell/facilities.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "shell/single_instance.hpp"
#include "temp_dir.hpp"

namespace vocaro {
namespace {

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
};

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

struct FakeProcess final : ProcessControl {
  std::vector<std::string> calls;
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void restart() override { calls.push_back("restart"); }
};

class FacilitiesTest : public ::testing::Test {
 protected:
  FakeWindow window;
  FakeOpener opener;
  FakeProcess process;
  DeepLinks links;
  Bridge bridge;
  void SetUp() override { register_shell_facilities(bridge, {window, opener, process, links}); }
  CommandResult call(std::string_view name, const char* args = nullptr) {
    return bridge.invoke(name, args ? Json::parse(args) : Json());
  }
};

TEST_F(FacilitiesTest, AllowedWindowActionsAndQueries) {
  EXPECT_EQ(call("window_is_maximized")->text, "false");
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
    auto r = call(name, R"({"value":true})");
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "window action `" + std::string(name) + "` is not allowed for the main window");
  }
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(FacilitiesTest, OpenerTakesOnlyWebMailAndPhoneLinks) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://vocaro.example/terms", true}, {"HTTP://vocaro.example", true}, {"mailto:help@vocaro.example", true},
      {"tel:+15551234567", true},             {"file:///etc/passwd", false},   {"javascript:alert(1)", false},
      {"vocaro://auth?x=1", false},           {"https:/missing-slash", false}, {"https:///no-host", false},
      {"https://a.example/ space", false},    {"", false},                      {"ftp://a.example", false},
      {"/relative/path", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_openable_url(c.url), c.allowed) << c.url;
    auto r = call("open_url", Json{{"url", c.url}}.dump().c_str());
    EXPECT_EQ(r.ok(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(r.error(), "not allowed to open this URL: only http, https, mailto: and tel: links");
    }
  }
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
  EXPECT_TRUE(call("app_exit").ok());
  EXPECT_FALSE(call("app_exit", R"({"code":"x"})").ok());
  EXPECT_TRUE(call("app_restart").ok());
  EXPECT_EQ(process.calls, (std::vector<std::string>{"exit 3", "exit 0", "restart"}));
}

TEST(DeepLinkRule, ProgramPathPlusExactlyOneVocaroUrl) {
  using Args = std::vector<std::string>;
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
  std::thread server([&] {
    // The running copy's event loop would wait for the descriptor; poll it here.
    for (int i = 0; i < 500 && !received; ++i) {
      received = first->owner->accept_handover();
      if (!received) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto second = claim_instance(dir, {{"vocaro", "vocaro://auth?token_hash=t"}, "/home/someone"});
  server.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->owner);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, (std::vector<std::string>{"vocaro", "vocaro://auth?token_hash=t"}));
  EXPECT_EQ(received->cwd, "/home/someone");
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(SingleInstance, AReleasedOrAbandonedInstanceDoesNotBlockTheNextStart) {
  test::TempDir tmp;
  std::string dir = (tmp.path() / "rt").string();
  {
    auto first = claim_instance(dir, {{"vocaro"}, "/"});
    ASSERT_TRUE(first.ok() && first->owner);
  }  // gone without ceremony; a socket file may be left behind like after a crash
  std::ofstream(dir + "/instance.sock") << "stale";
  auto next = claim_instance(dir, {{"vocaro"}, "/"});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(next->owner);
}

}  // namespace
}  // namespace vocaro
