// The host's side of the bridge script, shared by the GTK and WebView2 shells: which pages may drive
// the host, and what a message from the page gets back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "shell/bridge_messages.hpp"

namespace vocaro {
namespace {

TEST(AppOrigin, OwnsOnlyItsOwnPages) {
  const AppOrigin embedded("http://vocaro-app.localhost", "");
  const AppOrigin custom_scheme("vocaro-app://localhost", "");
  // The second argument is the development server's address, empty when there is none. With it
  // set, pages of both addresses are owned. The row with port 14200 shares all of localhost:1420,
  // so it fails only if the end of the port is checked too.
  const AppOrigin dev("http://vocaro-app.localhost", "http://localhost:1420/");
  struct Case {
    // A reference to one of the three locals above, which outlive the table.
    const AppOrigin& app;
    const char* uri;
    bool owned;
  };
  for (const Case& c : std::vector<Case>{
           {embedded, "http://vocaro-app.localhost/index.html", true},
           {embedded, "http://vocaro-app.localhost/", true},
           {embedded, "http://vocaro-app.localhost", true},
           {embedded, "http://vocaro-app.localhost?x=1", true},
           // A host that only starts with the app's, another scheme, or the app's address in a query.
           {embedded, "http://vocaro-app.localhost.evil.example/index.html", false},
           {embedded, "http://vocaro-app.localhost:8080/index.html", false},
           {embedded, "http://vocaro-app.localhostx/", false},
           {embedded, "https://vocaro-app.localhost/index.html", false},
           {embedded, "https://evil.example/?http://vocaro-app.localhost/", false},
           {embedded, "about:blank", false},
           {embedded, "", false},
           // Without a development server, its address is just another site.
           {embedded, "http://localhost:1420/", false},
           {custom_scheme, "vocaro-app://localhost/index.html", true},
           {custom_scheme, "vocaro-app://localhostile/index.html", false},
           {dev, "http://localhost:1420/", true},
           {dev, "http://localhost:1420/src/main.tsx", true},
           {dev, "http://localhost:14200/", false},
           {dev, "http://vocaro-app.localhost/index.html", true},
       }) {
    EXPECT_EQ(c.app.owns(c.uri), c.owned) << c.uri;
  }
  // Without a development server the start page is the app's address with /index.html added; with
  // one it is the server's address as given.
  EXPECT_EQ(embedded.start_url(), "http://vocaro-app.localhost/index.html");
  EXPECT_EQ(dev.start_url(), "http://localhost:1420/");
}

// A real bridge with one command that succeeds and one that fails. GoogleTest builds a new fixture
// for each test, so the count and any command a test adds do not carry over.
class BridgeMessages : public ::testing::Test {
 protected:
  Bridge bridge;
  AppOrigin app{"http://vocaro-app.localhost", ""};
  // Counts runs of echo, because a refusal in the reply alone would not prove that the command
  // never ran.
  int echoed = 0;

  void SetUp() override {
    bridge.add("echo", [this](const Json& args) -> CommandResult {
      ++echoed;
      return to_raw(args);
    });
    bridge.add("refuse", [](const Json&) -> CommandResult { return fail("can't do that: no “device”"); });
  }

  // Replies are gathered in a list so that a missing or a second reply fails the comparison. The
  // list is returned at once, so the reply has to be given before serve_bridge_message returns.
  std::vector<std::string> serve(std::string_view sender, std::string_view text) {
    std::vector<std::string> replies;
    serve_bridge_message(bridge, app, sender, text, [&replies](std::string reply) { replies.push_back(reply); });
    return replies;
  }
};

TEST_F(BridgeMessages, TheAppsPageGetsEachCommandsOutcomeUnderItsId) {
  struct Case {
    const char* message;
    const char* reply;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id":7,"name":"echo","args":{"b":"ü","a":1}})", R"({"id":7,"ok":true,"value":{"a":1,"b":"\u00fc"}})"},
           {R"({"id":8,"name":"refuse","args":null})",
            R"({"id":8,"ok":false,"error":"can't do that: no \u201cdevice\u201d"})"},
           {R"({"id":9,"name":"missing"})", R"({"id":9,"ok":false,"error":"command missing not found"})"},
           {R"({"id":10,"args":{}})", R"({"id":10,"ok":false,"error":"bridge message has no command name"})"},
           // The GTK transport needs no id: the reply is then the same without one.
           {R"({"name":"echo","args":{}})", R"({"ok":true,"value":{}})"},
           {R"({"id":"x","name":"echo","args":{}})", R"({"ok":true,"value":{}})"},
           {"not json", R"({"ok":false,"error":"bridge message has no command name"})"},
       }) {
    EXPECT_EQ(serve("http://vocaro-app.localhost/index.html", c.message), std::vector<std::string>{c.reply})
        << c.message;
  }
}

TEST_F(BridgeMessages, OtherPagesAreRefusedBeforeAnyCommandRuns) {
  for (const char* sender : {"https://evil.example/", "http://vocaro-app.localhost.evil.example/index.html",
                             "about:blank", "file:///C:/Users/me/page.html", ""}) {
    // The refusal still carries id 3, so the page can match it to the command it sent.
    EXPECT_EQ(
        serve(sender, R"({"id":3,"name":"echo","args":{}})"),
        std::vector<std::string>{R"({"id":3,"ok":false,"error":"commands are only served to the app's own page"})"})
        << sender;
  }
  EXPECT_EQ(echoed, 0);
}

TEST_F(BridgeMessages, ALargeResultWaitsOnTheShelfAndTheReplyNamesItsAddress) {
  ReplyBodies bodies;
  ReplyShelf shelf{bodies, "vocaro-app://localhost/.vocaro-reply/"};
  // Two quotes, kMinSize letters and a dash, so the JSON text is just over the minimum. The dash
  // takes three bytes in UTF-8; the check below cuts four bytes, dash and closing quote, and puts
  // the escaped form in their place.
  const std::string large = "\"" + std::string(ReplyBodies::kMinSize, 'x') + "—\"";
  bridge.add("large", [&large](const Json&) -> CommandResult { return RawJson{large}; });
  // Unlike the fixture's serve, this passes the shelf, which is what lets a large value leave the
  // reply.
  auto served = [&](const char* message) {
    std::vector<std::string> replies;
    serve_bridge_message(
        bridge, app, "http://vocaro-app.localhost/index.html", message,
        [&replies](std::string reply) { replies.push_back(reply); }, &shelf);
    return replies;
  };

  auto replies = served(R"({"id":4,"name":"large"})");
  ASSERT_EQ(replies.size(), 1u);
  Json reply = Json::parse(replies[0]);
  EXPECT_EQ(reply["id"], 4);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_FALSE(reply.contains("value"));
  // A missing body gives an empty address, which then fails the prefix check instead of throwing.
  const std::string address = reply.value("body", "");
  const std::string prefix = "vocaro-app://localhost/.vocaro-reply/";
  // This must stop the test on failure, since substr throws when the address is shorter than the
  // prefix.
  ASSERT_TRUE(address.starts_with(prefix)) << address;
  // The body is the value itself, in ASCII, handed over once.
  EXPECT_EQ(bodies.take(address.substr(prefix.size())), large.substr(0, large.size() - 4) + "\\u2014\"");
  EXPECT_EQ(bodies.take(address.substr(prefix.size())), std::nullopt);

  // Small results and every error still travel in the reply.
  EXPECT_EQ(served(R"({"id":5,"name":"echo","args":{"a":1}})"),
            std::vector<std::string>{R"({"id":5,"ok":true,"value":{"a":1}})"});
  EXPECT_EQ(served(R"({"id":6,"name":"refuse"})"),
            std::vector<std::string>{R"({"id":6,"ok":false,"error":"can't do that: no \u201cdevice\u201d"})"});
  // The large body was taken above, and the small result and the error were never put on the
  // shelf.
  EXPECT_EQ(bodies.held(), 0u);
}

// The payload is quoted once more as a string, so a quote already escaped as \" becomes \\\" in
// the script. The page's dispatch function does the parsing. The && in front means a page without
// that function does nothing instead of throwing.
TEST(EventScript, HandsThePayloadTextToThePageUnparsed) {
  EXPECT_EQ(
      event_script("vo:transcript", R"({"speaker":"user","text":"hi \"there\""})"),
      R"(window.__vocaroDispatch && window.__vocaroDispatch("vo:transcript","{\"speaker\":\"user\",\"text\":\"hi \\\"there\\\"\"}"))");
}

}  // namespace
}  // namespace vocaro
