#include "coach/server.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "coach/tests/http_test_client.hpp"
#include "common/jwt.hpp"

namespace vocaro::services {
namespace {

using testing::FakeUpstream;
using testing::Gate;
using testing::post;

const std::string kCoachBody =
    R"({"profile":{"firstName":"Maya","businessName":"Brightline Solar","offer":{"productType":"Solar installs"},)"
    R"("target":{"industry":"homeowners"}},"transcript":[{"speaker":"prospect","text":"That's too expensive."}]})";
const std::string kGuideBody = R"({"messages":[{"role":"assistant","content":"First up, what's your name?"},{"role":"user","content":"Sam"}]})";

// A running coach on a free loopback port.
class Coach {
 public:
  explicit Coach(CoachConfig config) {
    config.host = "127.0.0.1";
    config.port = 0;
    if (config.local_speech.secret.empty()) config.local_speech.secret = "speech-secret-for-tests";
    server_ = std::make_unique<CoachServer>(io_, std::move(config));
    auto port = server_->listen();
    if (!port) throw std::runtime_error(port.error());
    port_ = *port;
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Coach() {
    server_->stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port() const { return port_; }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::unique_ptr<CoachServer> server_;
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
};

Json cue_of(const std::string& reply) {
  auto marker = reply.find("<<<CUE>>>");
  if (marker == std::string::npos) return nullptr;
  auto first = reply.find('{', marker);
  auto last = reply.rfind('}');
  return Json::parse(reply.substr(first, last - first + 1), nullptr, false);
}

TEST(CoachEndpoints, CoachingReplyStreamsTheLineThenTheMarkerAndAParseableCue) {
  CoachConfig config;
  config.word_pace = std::chrono::milliseconds(30);
  Coach coach(config);
  bool marker_in_first_piece = true;
  std::size_t pieces_seen = 0;
  auto reply = post(coach.port(), "/v1/coach", kCoachBody, {}, [&](const std::string& piece) {
    if (pieces_seen++ == 0) marker_in_first_piece = piece.find("<<<CUE>>>") != std::string::npos;
    return true;
  });
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers[boost::beast::http::field::transfer_encoding], "chunked");
  // The first words arrive on their own, before the rest of the reply exists.
  EXPECT_FALSE(marker_in_first_piece) << reply.pieces.front();
  EXPECT_GT(reply.pieces.size(), 3u);
  Json meta = cue_of(reply.body);
  ASSERT_TRUE(meta.is_object()) << reply.body;
  EXPECT_EQ(meta["stage"], "objection");
  EXPECT_EQ(meta["concern"], "price");
  EXPECT_EQ(meta["concernLevel"], "medium");
  EXPECT_TRUE(meta["technique"].is_string());
  const std::string line = reply.body.substr(0, reply.body.find("<<<CUE>>>"));
  EXPECT_TRUE(line.find("homeowners") != std::string::npos || line.find("solar installs") != std::string::npos) << line;
}

TEST(CoachEndpoints, EveryCoachingReplyHasTheMarkerAndAMeta) {
  Coach coach(CoachConfig{});
  for (const char* transcript : {R"([])", R"([{"speaker":"user","text":"Hello?"}])",
                                 R"([{"speaker":"prospect","text":"who is this"}])",
                                 R"([{"speaker":"prospect","text":"mhm"},{"speaker":"prospect","text":"sure"}])"}) {
    auto reply = post(coach.port(), "/v1/coach", std::string(R"({"profile":{},"transcript":)") + transcript + "}");
    ASSERT_EQ(reply.status, 200) << transcript;
    Json meta = cue_of(reply.body);
    ASSERT_TRUE(meta.is_object()) << reply.body;
    for (const char* key : {"technique", "concernLevel", "stage", "concern"}) EXPECT_TRUE(meta[key].is_string()) << key;
    EXPECT_FALSE(reply.body.substr(0, reply.body.find("<<<CUE>>>")).empty());
  }
}

TEST(CoachEndpoints, GuideChatAndProfileAnswerTheirShapes) {
  Coach coach(CoachConfig{});
  auto chat = post(coach.port(), "/v1/onboard/chat", kGuideBody);
  EXPECT_EQ(chat.status, 200);
  EXPECT_EQ(chat.body, "Nice to meet you, Sam! What's the name of your business?");
  auto profile = post(coach.port(), "/v1/onboard/profile", kGuideBody);
  EXPECT_EQ(profile.status, 200);
  EXPECT_EQ(profile.headers[boost::beast::http::field::content_type], "application/json");
  Json p = Json::parse(profile.body);
  EXPECT_EQ(p["firstName"], "Sam");
  EXPECT_TRUE(p["recap"]["learnings"].is_array());
}

TEST(CoachEndpoints, LocalSpeechTokenIsSignedForTheSpeechServiceAndFresh) {
  Coach coach(CoachConfig{});
  auto reply = post(coach.port(), "/v1/stt/token", "{}");
  ASSERT_EQ(reply.status, 200);
  Json config = Json::parse(reply.body);
  EXPECT_EQ(config["websocketUrl"], "ws://127.0.0.1:8081/v1/listen");
  EXPECT_EQ(config["params"]["encoding"], "linear16");
  EXPECT_EQ(config["params"]["sample_rate"], "16000");
  EXPECT_EQ(config["params"]["interim_results"], "true");
  auto claims = jwt_verify_hs256(config["token"].get<std::string>(), "speech-secret-for-tests", JwtCheck{std::chrono::system_clock::now(), "", "vocaro-stt"});
  ASSERT_TRUE(claims) << claims.error();
  auto again = Json::parse(post(coach.port(), "/v1/stt/token", "{}").body);
  EXPECT_NE(again["token"], config["token"]);
}

TEST(CoachEndpoints, BadRequestsAreRefusedWithTheirStatus) {
  Coach coach(CoachConfig{});
  struct Case {
    std::string target, body;
    boost::beast::http::verb verb;
    int status;
  };
  const std::vector<Case> cases{
      {"/v1/coach", "not json", boost::beast::http::verb::post, 400},
      {"/v1/coach", R"({"profile":{}})", boost::beast::http::verb::post, 400},
      {"/v1/onboard/chat", R"({"messages":"hi"})", boost::beast::http::verb::post, 400},
      {"/v1/coach", "", boost::beast::http::verb::get, 405},
      {"/v1/other", "{}", boost::beast::http::verb::post, 404},
  };
  for (const auto& c : cases) EXPECT_EQ(post(coach.port(), c.target, c.body, {}, {}, c.verb).status, c.status) << c.target << " " << c.body;
}

TEST(CoachAccess, CorsAllowsOnlyTheAppAndTheDevelopmentServer) {
  Coach coach(CoachConfig{});
  struct Case {
    std::string origin;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{"vocaro-app://localhost", true},
                                         {"http://vocaro-app.localhost", true},
                                         {"http://localhost:1420", true},
                                         {"http://localhost:1421", false},
                                         {"https://evil.example", false},
                                         {"null", false}}) {
    auto preflight = post(coach.port(), "/v1/coach", "", {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"}},
                          {}, boost::beast::http::verb::options);
    auto reply = post(coach.port(), "/v1/coach", kCoachBody, {{"Origin", c.origin}});
    if (c.allowed) {
      EXPECT_EQ(preflight.status, 204) << c.origin;
      EXPECT_EQ(preflight.headers[boost::beast::http::field::access_control_allow_origin], c.origin);
      EXPECT_NE(std::string(preflight.headers[boost::beast::http::field::access_control_allow_headers]).find("x-vo-trace"),
                std::string::npos);
      EXPECT_EQ(reply.status, 200) << c.origin;
      EXPECT_EQ(reply.headers[boost::beast::http::field::access_control_allow_origin], c.origin);
    } else {
      EXPECT_EQ(preflight.status, 403) << c.origin;
      EXPECT_EQ(reply.status, 403) << c.origin;
      EXPECT_EQ(reply.headers.count(boost::beast::http::field::access_control_allow_origin), 0u);
    }
  }
}

TEST(CoachAccess, WithAJwtSecretTokenAndCoachingNeedAValidUserToken) {
  auto now = std::chrono::system_clock::now();
  auto at = [&](std::chrono::seconds offset) {
    return std::chrono::duration_cast<std::chrono::seconds>((now + offset).time_since_epoch()).count();
  };
  CoachConfig config;
  config.jwt_secret = "project-jwt-secret";
  Coach coach(config);
  const Json user{{"sub", "u1"}, {"role", "authenticated"}, {"aud", "authenticated"}, {"exp", at(std::chrono::hours(1))}};
  Json expired = user;
  expired["exp"] = at(-std::chrono::seconds(5));
  Json anon = user;
  anon["role"] = "anon";
  std::string valid = jwt_sign_hs256(user, "project-jwt-secret");
  std::string tampered = valid;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  std::string unsigned_token = base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(user.dump()) + ".";
  struct Case {
    std::string name, authorization;
    int status;
  };
  const std::vector<Case> cases{
      {"valid", "Bearer " + valid, 200},
      {"none", "", 401},
      {"expired", "Bearer " + jwt_sign_hs256(expired, "project-jwt-secret"), 401},
      {"forged with another secret", "Bearer " + jwt_sign_hs256(user, "guessed"), 401},
      {"tampered signature", "Bearer " + tampered, 401},
      {"alg none", "Bearer " + unsigned_token, 401},
      {"public anon key", "Bearer " + jwt_sign_hs256(anon, "project-jwt-secret"), 401},
      {"not bearer", "Token " + valid, 401},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody, headers).status, c.status) << c.name;
    EXPECT_EQ(post(coach.port(), "/v1/stt/token", "{}", headers).status, c.status) << c.name;
  }
  // The guide never carries a token.
  EXPECT_EQ(post(coach.port(), "/v1/onboard/chat", kGuideBody).status, 200);
  EXPECT_EQ(post(coach.port(), "/v1/onboard/profile", kGuideBody).status, 200);
}

// A chat-completions stream in the shape OpenAI-compatible servers send.
std::string sse_delta(const std::string& text) {
  return "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

TEST(CoachModelMode, RelaysTheModelStreamAsItArrives) {
  Gate release;
  FakeUpstream upstream([&](const FakeUpstream::Seen&, const auto& send) {
    send(testing::chunked_head("text/event-stream"));
    send(testing::chunk(": keep-alive\n\n" + sse_delta("Totally fair, ")));
    release.wait();
    send(testing::chunk(sse_delta("what are you comparing it to?") + sse_delta("\n<<<CUE>>>{\"technique\":\"value-reframe\",") +
                        sse_delta("\"concernLevel\":\"medium\",\"stage\":\"objection\",\"concern\":\"price\"}") +
                        "data: [DONE]\n\n"));
    send(testing::chunk(""));
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "sk-test-key", "test-model"};
  Coach coach(config);
  std::string first;
  auto reply = post(coach.port(), "/v1/coach", kCoachBody, {}, [&](const std::string& piece) {
    // The upstream holds the rest back until the first words have reached the app.
    if (first.empty()) {
      first = piece;
      release.open();
    }
    return true;
  });
  EXPECT_EQ(first, "Totally fair, ");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "Totally fair, what are you comparing it to?\n<<<CUE>>>{\"technique\":\"value-reframe\",\"concernLevel\":"
            "\"medium\",\"stage\":\"objection\",\"concern\":\"price\"}");
  auto seen = upstream.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].headers[boost::beast::http::field::authorization], "Bearer sk-test-key");
  Json request = Json::parse(seen[0].body);
  EXPECT_EQ(request["model"], "test-model");
  EXPECT_EQ(request["stream"], true);
  EXPECT_EQ(request["messages"][0]["role"], "system");
  EXPECT_NE(request["messages"][1]["content"].get<std::string>().find("That's too expensive."), std::string::npos);
}

TEST(CoachModelMode, AnAppThatGoesAwayMidReplyDropsTheModelStream) {
  Gate release;
  std::atomic<bool> dropped{false};
  FakeUpstream upstream([&](const FakeUpstream::Seen&, const auto& send) {
    send(testing::chunked_head("text/event-stream") + testing::chunk(sse_delta("Totally fair, ")));
    release.wait();
    // A long answer: the coach should stop reading it once the app has left.
    for (int i = 0; i < 400 && !dropped; ++i) {
      if (!send(testing::chunk(sse_delta(std::string(512, 'x'))))) dropped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "k", "m"};
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/coach", kCoachBody, {}, [&](const std::string&) { return false; });
  EXPECT_EQ(reply.body, "Totally fair, ");
  release.open();
  for (int i = 0; i < 400 && !dropped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(dropped);
  // The coach goes on serving.
  EXPECT_EQ(post(coach.port(), "/v1/stt/token", "{}").status, 200);
}

TEST(CoachModelMode, AModelReplyWithoutTheMarkerGetsTheBuiltInCue) {
  FakeUpstream upstream([](const FakeUpstream::Seen&, const auto& send) {
    send(testing::chunked_head("text/event-stream") + testing::chunk(sse_delta("Fair enough.") + "data: [DONE]\n\n") + testing::chunk(""));
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "k", "m"};
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/coach", kCoachBody);
  EXPECT_EQ(reply.body.substr(0, 13), "Fair enough.\n");
  EXPECT_EQ(cue_of(reply.body)["concern"], "price");
}

TEST(CoachModelMode, UpstreamFailureBeforeAnyTextIsA503) {
  FakeUpstream upstream([](const FakeUpstream::Seen&, const auto& send) {
    send(testing::whole_reply(500, R"({"error":{"message":"overloaded"}})"));
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "k", "m"};
  Coach coach(config);
  EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody).status, 503);
  EXPECT_EQ(post(coach.port(), "/v1/onboard/chat", kGuideBody).status, 503);
  EXPECT_EQ(post(coach.port(), "/v1/onboard/profile", kGuideBody).status, 503);

  CoachConfig unreachable;
  unreachable.model = {"http://127.0.0.1:1/v1", "k", "m"};
  Coach offline(unreachable);
  EXPECT_EQ(post(offline.port(), "/v1/coach", kCoachBody).status, 503);
}

TEST(CoachModelMode, ProfileTakesTheModelsMembersAndKeepsEveryMember) {
  FakeUpstream upstream([](const FakeUpstream::Seen&, const auto& send) {
    std::string answer = "Here you go:\n```json\n{\"firstName\":\"Samantha\",\"experienceLevel\":\"expert\","
                         "\"offer\":{\"productType\":\"Payroll software\",\"pricePoint\":\"\"},\"challenges\":[\"Gatekeepers\"]}\n```";
    send(testing::chunked_head("text/event-stream") + testing::chunk(sse_delta(answer) + "data: [DONE]\n\n") + testing::chunk(""));
  });
  CoachConfig config;
  config.model = {upstream.url("/v1/"), "k", "m"};
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/onboard/profile", kGuideBody);
  ASSERT_EQ(reply.status, 200);
  Json p = Json::parse(reply.body);
  EXPECT_EQ(p["firstName"], "Samantha");
  EXPECT_EQ(p["offer"]["productType"], "Payroll software");
  EXPECT_EQ(p["offer"]["pricePoint"], "");
  EXPECT_EQ(p["challenges"], Json::array({"Gatekeepers"}));
  EXPECT_EQ(p["experienceLevel"], "first_time");  // "expert" is not one of the four values
  EXPECT_TRUE(p["recap"]["approach"].is_array());
  EXPECT_EQ(upstream.seen().at(0).target, "/v1/chat/completions");
}

TEST(CoachSpeechGrant, AsksTheGrantForATokenAndAnswersTheStreamingConfig) {
  FakeUpstream grant([](const FakeUpstream::Seen&, const auto& send) {
    send(testing::whole_reply(200, R"({"access_token":"dg-temp-jwt","expires_in":3600})"));
  });
  CoachConfig config;
  config.deepgram.api_key = "dg-secret-key";
  config.deepgram.grant_url = grant.url("/v1/auth/grant");
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/stt/token", "{}");
  ASSERT_EQ(reply.status, 200);
  Json c = Json::parse(reply.body);
  EXPECT_EQ(c["token"], "dg-temp-jwt");
  EXPECT_EQ(c["websocketUrl"], "wss://api.deepgram.com/v1/listen");
  EXPECT_EQ(c["params"],
            Json::parse(R"({"model":"nova-3","encoding":"linear16","sample_rate":"16000","channels":"1","interim_results":"true",
                            "utterance_end_ms":"1000","endpointing":"300","smart_format":"true","vad_events":"true"})"));
  auto seen = grant.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/auth/grant");
  EXPECT_EQ(seen[0].headers[boost::beast::http::field::authorization], "Token dg-secret-key");
  EXPECT_EQ(seen[0].headers[boost::beast::http::field::content_type], "application/json");
  EXPECT_EQ(Json::parse(seen[0].body), Json::parse(R"({"ttl_seconds":3600})"));
}

TEST(CoachSpeechGrant, AFailedGrantIsA503) {
  FakeUpstream grant([](const FakeUpstream::Seen&, const auto& send) {
    send(testing::whole_reply(401, R"({"err_code":"INVALID_AUTH"})"));
  });
  CoachConfig config;
  config.deepgram.api_key = "bad";
  config.deepgram.grant_url = grant.url("/v1/auth/grant");
  Coach coach(config);
  EXPECT_EQ(post(coach.port(), "/v1/stt/token", "{}").status, 503);
}

}  // namespace
}  // namespace vocaro::services
