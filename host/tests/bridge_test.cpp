/*
 * Drives the host commands by name with JSON arguments, through a Bridge wired to real call state,
 * history and journal objects. Below the call state sits a scripted engine that opens no audio and
 * writes what it is told to a log. Tests compare the answer's exact text or error, then the log's
 * event list, which shows both what reached the engine and in which order. Engine events carry a
 * number that goes up with each call or audio check started, so a test can tell which one was
 * stopped, muted or restarted.
 */
#include <gtest/gtest.h>

#include "core/bridge.hpp"
#include "core/call_journal.hpp"
#include "core/call_state.hpp"
#include "core/history_store.hpp"
#include "core/host_commands.hpp"
#include "scripted_engine.hpp"
#include "temp_dir.hpp"

namespace vocaro {
namespace {

// Member order matters: `engine` is built on `log` and `calls` on `engine`, and destruction runs
// in reverse. Discarding `calls` stops a live call, which still needs the engine and its log at
// that point.
class BridgeTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::EngineLog log;
  test::ScriptedEngine engine{log};
  CallState calls{engine};
  HistoryStore history{[this]() -> Expected<std::filesystem::path> { return tmp.path(); }};
  CallJournal journal{[this]() -> Expected<std::filesystem::path> { return tmp.path(); }};
  Bridge bridge;
  int device_listings = 0;

  void SetUp() override {
    // Device listing is a callback, so a fixed empty answer stands in for it and no audio system
    // is needed.
    register_host_commands(bridge, {calls, history, journal, [this]() -> CommandResult {
                                      ++device_listings;
                                      return RawJson{R"({"inputs":[],"outputs":[]})"};
                                    }});
  }
  // Without `args_json` the command gets a default-constructed Json, which is a different input
  // from an empty object "{}"; tests use both.
  CommandResult call(std::string_view name, const char* args_json = nullptr) {
    return bridge.invoke(name, args_json ? Json::parse(args_json) : Json());
  }
  static constexpr const char* kConfig = R"({"token":"t","websocketUrl":"wss://x/v1/listen"})";
  // `extra` is spliced in right after the config value, so it must be empty or begin with a comma:
  // `,"micDevice":"A"` gives {"config":{...},"micDevice":"A"}.
  std::string start_args(const std::string& extra = "") { return std::string(R"({"config":)") + kConfig + extra + "}"; }
};

TEST_F(BridgeTest, RegistersExactlyTheCallAndHistoryCommands) {
  // The whole list is compared, in alphabetical order, so adding, removing or renaming a command
  // means changing it here too.
  EXPECT_EQ(bridge.names(),
            (std::vector<std::string>{"app_info", "call_journal_append", "call_journal_discard", "call_journal_open",
                                      "clear_calls", "delete_call", "list_audio_devices", "list_calls",
                                      "recovered_call", "restart_side", "save_call", "set_muted", "start_audio_check",
                                      "start_call", "stop_audio_check", "stop_call"}));
}

TEST_F(BridgeTest, AppInfoAnswersNameThenVersion) {
  // The cast gives the braced list a single element type; a bare nullptr beside string literals
  // would not compile. Absent, empty and unknown arguments must all give the same answer.
  for (const char* args : {(const char*)nullptr, "{}", R"({"ignored":1})"}) {
    auto r = call("app_info", args);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->text, R"({"name":"Vocaro","version":"0.1.0"})");
  }
}

TEST_F(BridgeTest, UnknownNamesAndNonObjectArgumentsAreRefusedByTheBridge) {
  // Names are matched case-sensitively, so this does not find app_info.
  EXPECT_EQ(call("App_Info").error(), "command App_Info not found");
  EXPECT_EQ(call("set_always_on_top", "{}").error(), "command set_always_on_top not found");
  // stop_call takes no arguments, yet an array is still refused: the shape is checked whatever the
  // command reads from it.
  EXPECT_EQ(call("stop_call", "[1]").error(),
            "invalid args for command `stop_call`: expected an object of named arguments");
}

// Each row is one bad input with the full error text expected for it. A missing key reads the same
// whether the arguments are absent, empty or hold the key in another case ("Muted"). Faults inside
// `config` are reported under `config`, and a bad entry in `params` adds its path, as in
// `params.rate`.
TEST_F(BridgeTest, ArgumentDecodingFailuresNameKeyCommandAndReason) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"set_muted", R"({"muted":"yes"})",
       "invalid args `muted` for command `set_muted`: invalid type: string \"yes\", expected a boolean"},
      {"set_muted", R"({})", "invalid args `muted` for command `set_muted`: missing field `muted`"},
      {"set_muted", nullptr, "invalid args `muted` for command `set_muted`: missing field `muted`"},
      {"set_muted", R"({"Muted":true})", "invalid args `muted` for command `set_muted`: missing field `muted`"},
      {"delete_call", R"({"id":7})",
       "invalid args `id` for command `delete_call`: invalid type: integer `7`, expected a string"},
      {"save_call", R"({})", "invalid args `record` for command `save_call`: missing field `record`"},
      {"start_call", R"({})", "invalid args `config` for command `start_call`: missing field `config`"},
      {"start_call", R"({"config":{"websocketUrl":"wss://x"}})",
       "invalid args `config` for command `start_call`: missing field `token`"},
      {"start_call", R"({"config":{"token":"t"}})",
       "invalid args `config` for command `start_call`: missing field `websocketUrl`"},
      {"start_call", R"({"config":{"token":1,"websocketUrl":"wss://x"}})",
       "invalid args `config` for command `start_call`: invalid type: integer `1`, expected a string"},
      {"start_call", R"({"config":"wss://x"})",
       "invalid args `config` for command `start_call`: invalid type: string \"wss://x\", expected struct SttConfig"},
      {"start_call", R"({"config":{"token":"t","websocketUrl":"wss://x","params":{"model":"nova","rate":16000}}})",
       "invalid args `config` for command `start_call`: invalid type: integer `16000`, expected a string at "
       "`params.rate`"},
      {"start_call", R"({"config":{"token":"t","websocketUrl":"wss://x","params":["a"]}})",
       "invalid args `config` for command `start_call`: invalid type: a sequence, expected a map"},
      {"start_call", R"({"config":{"token":"t","websocketUrl":"wss://x"},"micDevice":3})",
       "invalid args `micDevice` for command `start_call`: invalid type: integer `3`, expected a string or null"},
      {"start_call", R"({"config":{"token":"t","websocketUrl":"wss://x"},"systemDevice":false})",
       "invalid args `systemDevice` for command `start_call`: invalid type: boolean `false`, expected a string or "
       "null"},
      {"restart_side", R"({"config":{"token":"t","websocketUrl":"wss://x"}})",
       "invalid args `side` for command `restart_side`: missing field `side`"},
      {"restart_side", R"({"side":"both","config":{"token":"t","websocketUrl":"wss://x"}})",
       "invalid args `side` for command `restart_side`: expected \"user\" or \"prospect\""},
      {"restart_side", R"({"side":"user"})",
       "invalid args `config` for command `restart_side`: missing field `config`"},
      {"restart_side", R"({"side":"user","config":{"token":"t","websocketUrl":"wss://x"},"device":1})",
       "invalid args `device` for command `restart_side`: invalid type: integer `1`, expected a string or null"},
      // Keys are decoded in table order: config is reported before micDevice.
      {"start_call", R"({"config":{},"micDevice":3})",
       "invalid args `config` for command `start_call`: missing field `token`"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command << " " << (c.args ? c.args : "null");
    EXPECT_EQ(r.error(), c.error);
  }
  // Checked once after all rows, so a single start, mute or restart that slipped through would
  // show here.
  EXPECT_TRUE(log.events.empty()) << "a refused command must not reach the engine";
}

TEST_F(BridgeTest, StartCallPassesConfigAndDevicesThrough) {
  // The unknown `extra` field in the config is ignored, and a null `systemDevice` means the same
  // as leaving it out: the default device.
  auto r = call("start_call", R"({"config":{"token":"tok","websocketUrl":"wss://x","params":{"b":"2","a":"1"},
                                   "extra":true},"micDevice":"USB Mic","systemDevice":null})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, "null");
  EXPECT_EQ(engine.last_request.config.token, "tok");
  EXPECT_EQ(engine.last_request.config.websocket_url, "wss://x");
  EXPECT_EQ(engine.last_request.config.params.size(), 2u);
  EXPECT_EQ(engine.last_request.mic_device, "USB Mic");
  EXPECT_EQ(engine.last_request.system_device, std::nullopt);
  // Starts again without `params`: they are optional, and the two from the previous request must
  // not carry over.
  ASSERT_TRUE(call("start_call", start_args().c_str()).ok());
  EXPECT_TRUE(engine.last_request.config.params.empty());
}

// Walks one call state through idle, live, replaced and stopped. The event list at the end has no
// entry for the stop and mute sent before the first call, for the refused start or for the second
// stop, so none of these reached the engine.
TEST_F(BridgeTest, CallStateMachine) {
  // stop and mute without a call do nothing and answer null
  EXPECT_EQ(call("stop_call")->text, "null");
  EXPECT_EQ(call("set_muted", R"({"muted":true})")->text, "null");
  // replace: the old call is stopped before the new one starts
  ASSERT_TRUE(call("start_call", start_args(R"(,"micDevice":"A")").c_str()).ok());
  ASSERT_TRUE(call("start_call", start_args(R"(,"micDevice":"B")").c_str()).ok());
  // Two starts but one live call: call 1 was stopped on the way to call 2.
  EXPECT_EQ(log.live, 1);
  ASSERT_TRUE(call("set_muted", R"({"muted":true})").ok());
  // a refused start leaves the live call alone
  EXPECT_FALSE(call("start_call", R"({"config":{"websocketUrl":"x"}})").ok());
  // The config lacked a token, so the start failed while decoding, before the running call was
  // touched. A start that fails in the engine ends differently, see FailedReplacementLeavesNoCall.
  EXPECT_TRUE(calls.live());
  // stop twice
  EXPECT_EQ(call("stop_call")->text, "null");
  EXPECT_EQ(call("stop_call")->text, "null");
  EXPECT_FALSE(calls.live());
  EXPECT_EQ(log.events, (std::vector<std::string>{"start mic=A sys=<default>", "stop 1", "start mic=B sys=<default>",
                                                  "mute 2 true", "stop 2"}));
}

TEST_F(BridgeTest, RestartSideReachesOnlyALiveCall) {
  // Carries a different token from the one the call started with; the event must show "fresh", so
  // a restart uses its own config.
  const std::string user_on_headset =
      std::string(R"({"side":"user","device":"Headset","config":{"token":"fresh","websocketUrl":"wss://x"}})");
  const std::string prospect_default = std::string(R"({"side":"prospect","config":)") + kConfig + "}";
  EXPECT_EQ(call("restart_side", user_on_headset.c_str()).error(), "no live call");
  ASSERT_TRUE(call("start_call", start_args().c_str()).ok());
  EXPECT_EQ(call("restart_side", user_on_headset.c_str())->text, "null");
  EXPECT_EQ(call("restart_side", prospect_default.c_str())->text, "null");
  // Both restarts are logged against number 1, so neither began a new call. Leaving out `device`
  // puts that side on the default.
  EXPECT_EQ(log.live, 1) << "a restart keeps the one call";
  ASSERT_TRUE(call("stop_call").ok());
  EXPECT_EQ(call("restart_side", prospect_default.c_str()).error(), "no live call");
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"start mic=<default> sys=<default>", "restart 1 user Headset token=fresh",
                                      "restart 1 prospect <default> token=t", "stop 1"}));
}

// Checks and calls share one slot and one numbering: here 1 and 2 are checks, 3 is the call and 4
// the last check. Whatever holds the slot is stopped before the next one starts, except that a
// check is refused while a call is live.
TEST_F(BridgeTest, AnAudioCheckRunsOnlyWithoutACallAndGivesWayToOne) {
  EXPECT_EQ(call("start_audio_check", R"({"micDevice":"Headset"})")->text, "null");
  EXPECT_EQ(call("start_audio_check", R"({"systemDevice":"Speakers"})")->text, "null");  // replaces the first
  EXPECT_EQ(log.live, 1);
  ASSERT_TRUE(call("start_call", start_args().c_str()).ok());  // the call takes the devices
  EXPECT_EQ(log.live, 1);
  EXPECT_EQ(call("start_audio_check", "{}").error(), "a call is live");
  ASSERT_TRUE(call("stop_call").ok());
  EXPECT_EQ(call("start_audio_check", "{}")->text, "null");
  EXPECT_EQ(call("stop_audio_check")->text, "null");
  // A second stop is harmless and logs nothing; the list ends with a single "stop 4".
  EXPECT_EQ(call("stop_audio_check")->text, "null");
  EXPECT_EQ(call("start_audio_check", R"({"micDevice":2})").error(),
            "invalid args `micDevice` for command `start_audio_check`: invalid type: integer `2`, expected a string or "
            "null");
  EXPECT_EQ(log.live, 0);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"check mic=Headset sys=<default>", "stop 1", "check mic=<default> sys=Speakers",
                                      "stop 2", "start mic=<default> sys=<default>", "stop 3",
                                      "check mic=<default> sys=<default>", "stop 4"}));
}

TEST_F(BridgeTest, FailedReplacementLeavesNoCall) {
  ASSERT_TRUE(call("start_call", start_args().c_str()).ok());
  // Set only after the first start, so it is the replacement that fails. The old call has already
  // been stopped by then, which is why nothing is live afterwards.
  engine.fail_next_start = true;
  auto r = call("start_call", start_args().c_str());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "audio backend error: no capture thread");
  EXPECT_FALSE(calls.live());
  EXPECT_EQ(log.live, 0);
}

// The engine throws while a call is being stopped. The command answers with an error instead of
// letting the exception out, and from then on the call commands give that same error.
TEST_F(BridgeTest, AnExceptionUnderTheLockPoisonsOnlyTheCallCommands) {
  engine.throw_on_stop = true;
  ASSERT_TRUE(call("start_call", start_args().c_str()).ok());
  EXPECT_EQ(call("stop_call").error(), "call state poisoned");
  EXPECT_TRUE(calls.poisoned());
  for (const char* name : {"stop_call", "start_call", "set_muted"}) {
    // set_muted needs valid arguments here, because a decoding failure would be reported before
    // the poisoned state is.
    const char* args = std::string_view(name) == "set_muted" ? R"({"muted":false})" : nullptr;
    auto r = std::string_view(name) == "start_call" ? call(name, start_args().c_str()) : call(name, args);
    EXPECT_EQ(r.error(), "call state poisoned") << name;
  }
  // Argument decoding still comes first, and the other commands are unaffected.
  EXPECT_TRUE(call("set_muted", "{}").error().starts_with("invalid args `muted`"));
  // These commands do not go through the call state, so they keep working.
  EXPECT_TRUE(call("app_info").ok());
  EXPECT_TRUE(call("list_calls").ok());
  EXPECT_TRUE(call("list_audio_devices").ok());
}

TEST_F(BridgeTest, HistoryCommandsRoundTrip) {
  ASSERT_TRUE(call("save_call", R"({"record":{"id":"a","startedAt":1}})").ok());
  ASSERT_TRUE(call("save_call", R"({"record":{"startedAt":2,"id":"b"}})").ok());
  // "b" comes first, being later both by `startedAt` and by order of saving. Its keys come back
  // with `id` first although it was saved with `startedAt` first, so the text is not an echo of
  // the input.
  EXPECT_EQ(call("list_calls")->text, R"([{"id":"b","startedAt":2},{"id":"a","startedAt":1}])");
  EXPECT_EQ(call("delete_call", R"({"id":"a"})")->text, "null");
  EXPECT_EQ(call("clear_calls")->text, "null");
  EXPECT_EQ(call("list_calls")->text, "[]");
  // The error has no "invalid args" prefix: `record` itself decodes, and its `id` is checked
  // afterwards.
  EXPECT_EQ(call("save_call", R"({"record":{"id":42}})").error(), "call record is missing a string `id`");
}

TEST(CallStateLifetime, DiscardingTheStateStopsTheLiveCall) {
  test::EngineLog log;
  test::ScriptedEngine engine{log};
  {
    // The inner scope destroys the state while the engine and log are still alive, so the stop it
    // causes can be read from the log.
    CallState calls(engine);
    ASSERT_TRUE(calls.start(CallRequest{}).ok());
  }
  EXPECT_EQ(log.live, 0);
  EXPECT_EQ(log.events.back(), "stop 1");
}

}  // namespace
}  // namespace vocaro
