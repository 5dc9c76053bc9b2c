/*
 * Starts a real CoachServer on a loopback port and checks it from outside, over HTTP. A test fills
 * a CoachConfig, hands it to a Coach, sends requests with post and checks status, headers and
 * body; cue_of extracts the JSON that follows the spoken line in a coaching reply. With no model
 * configured the coach writes its own replies, while the model and speech-grant tests point the
 * config at a FakeUpstream whose handler scripts the other side. Such an upstream, and any Gate
 * its handler waits on, is declared before the Coach, so it is destroyed after it. Rate-limit
 * tests depend on the exact order of their requests, because each one may use up part of a shared
 * bucket.
 */
#include "coach/server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "coach/tests/http_test_client.hpp"
#include "common/jwks.hpp"
#include "common/jwt.hpp"
#include "common/tests/test_keys.hpp"

namespace vocaro::services {
namespace {

using testing::FakeUpstream;
using testing::Gate;
using testing::post;

// The one prospect line, "That's too expensive.", is what makes the coach report stage "objection"
// and concern "price". The model tests rely on that too: when the model sends no cue, "price" must
// come from the coach's own reading of this line.
const std::string kCoachBody =
    R"({"profile":{"firstName":"Maya","businessName":"Brightline Solar","offer":{"productType":"Solar installs"},)"
    R"("target":{"industry":"homeowners"},"challenges":["Price objections"]},"transcript":[{"speaker":"prospect","text":"That's too expensive."}]})";
// A guide conversation one answer in: the name was asked for and "Sam" given, so a built-in chat
// reply greets Sam and asks for the business name, and a built-in profile has firstName "Sam".
const std::string kGuideBody =
    R"({"messages":[{"role":"assistant","content":"First up, what's your name?"},{"role":"user","content":"Sam"}]})";

// A running coach on a free loopback port.
class Coach {
 public:
  // Takes the config by value because it overwrites the address. Port 0 lets the system choose a
  // free port, so several coaches can run at once, and listen() returns the port that was really
  // bound.
  explicit Coach(CoachConfig config) {
    config.host = "127.0.0.1";
    config.port = 0;
    // Filled in when a test leaves it empty. The local speech token test verifies with this same
    // string, so the two must change together.
    if (config.local_speech.secret.empty()) config.local_speech.secret = "speech-secret-for-tests";
    server_ = std::make_unique<CoachServer>(io_, std::move(config));
    auto port = server_->listen();
    // Throwing here skips the destructor, which is fine because no thread has been started yet:
    // destroying a joinable std::thread would terminate the program.
    if (!port) throw std::runtime_error(port.error());
    port_ = *port;
    // Two threads run the same io_context, so handlers of different connections can run at the
    // same time.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The server is stopped first, then the work guard is dropped and the context stopped so that
  // both run() calls return. The joins must come last and must happen here, since a std::thread
  // still joinable when threads_ is destroyed ends the process.
  ~Coach() {
    server_->stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port() const { return port_; }

 private:
  // Declared before the guard and the server, which both use it. Members are destroyed in reverse
  // order, so the context outlives them.
  boost::asio::io_context io_;
  // Keeps run() from returning while no request is pending. It is optional so that the destructor
  // can release it before the context itself goes.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::unique_ptr<CoachServer> server_;
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
};

// Cuts from the first brace after the marker to the last brace of the reply, so
// `Hi<<<CUE>>>{"a":1}` gives `{"a":1}`. Without a marker it returns null, and text that does not
// parse gives a discarded value instead of throwing; neither passes is_object(), which is what
// callers assert before reading members.
Json cue_of(const std::string& reply) {
  auto marker = reply.find("<<<CUE>>>");
  if (marker == std::string::npos) return nullptr;
  auto first = reply.find('{', marker);
  auto last = reply.rfind('}');
  return Json::parse(reply.substr(first, last - first + 1), nullptr, false);
}

TEST(CoachEndpoints, CoachingReplyStreamsTheLineThenTheMarkerAndAParseableCue) {
  CoachConfig config;
  // A pause between words spreads the reply over time, so its first words can be seen arriving
  // apart from the rest.
  config.word_pace = std::chrono::milliseconds(30);
  Coach coach(config);
  bool marker_in_first_piece = true;
  std::size_t pieces_seen = 0;
  auto reply = post(coach.port(), "/v1/coach", kCoachBody, {}, [&](const std::string& piece) {
    // The post-increment is 0 for the first piece alone, so later pieces, one of which does hold
    // the marker, leave the flag as it is.
    if (pieces_seen++ == 0) marker_in_first_piece = piece.find("<<<CUE>>>") != std::string::npos;
    // Returning true keeps the client reading. A later test returns false to leave in the middle
    // of a reply.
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
  // Either phrase will do: "homeowners" comes from the profile's target and "solar installs" from
  // its offer, so the line must draw on one of them.
  EXPECT_TRUE(line.find("homeowners") != std::string::npos || line.find("solar installs") != std::string::npos) << line;
}

TEST(CoachEndpoints, EveryCoachingReplyHasTheMarkerAndAMeta) {
  Coach coach(CoachConfig{});
  // Transcripts that give little to go on: nothing said yet, only the user speaking, a question
  // that is no objection, and two bare murmurs in a row. Each must still produce a spoken line and
  // a cue with all four members as strings.
  for (const char* transcript :
       {R"([])", R"([{"speaker":"user","text":"Hello?"}])", R"([{"speaker":"prospect","text":"who is this"}])",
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
  // The whole text is compared, so rewording the built-in guide means changing this line. It shows
  // both halves of a turn: the answer just given is used, and the next question follows.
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
  // The parameters are strings, not numbers or booleans. A JSON string never equals a JSON number,
  // so sending 16000 unquoted would fail here.
  EXPECT_EQ(config["params"]["sample_rate"], "16000");
  EXPECT_EQ(config["params"]["interim_results"], "true");
  // Verifies with the secret that Coach fills in and with the audience "vocaro-stt", so a token
  // signed with another key or meant for another service does not pass.
  auto claims = jwt_verify_hs256(config["token"].get<std::string>(), "speech-secret-for-tests",
                                 JwtCheck{std::chrono::system_clock::now(), "", "vocaro-stt"});
  ASSERT_TRUE(claims) << claims.error();
  auto again = Json::parse(post(coach.port(), "/v1/stt/token", "{}").body);
  // The two requests usually fall within the same second, so a token built from nothing but
  // whole-second times would often repeat and fail this check.
  EXPECT_NE(again["token"], config["token"]);
}

TEST(CoachEndpoints, BadRequestsAreRefusedWithTheirStatus) {
  Coach coach(CoachConfig{});
  struct Case {
    std::string target, body;
    boost::beast::http::verb verb;
    int status;
  };
  // The first three get 400 for different reasons: text that is not JSON, a body without a
  // transcript, and messages that are a string instead of an array. The last two separate a known
  // path with the wrong method, 405, from an unknown path, 404.
  const std::vector<Case> cases{
      {"/v1/coach", "not json", boost::beast::http::verb::post, 400},
      {"/v1/coach", R"({"profile":{}})", boost::beast::http::verb::post, 400},
      {"/v1/onboard/chat", R"({"messages":"hi"})", boost::beast::http::verb::post, 400},
      {"/v1/coach", "", boost::beast::http::verb::get, 405},
      {"/v1/other", "{}", boost::beast::http::verb::post, 404},
  };
  for (const auto& c : cases)
    EXPECT_EQ(post(coach.port(), c.target, c.body, {}, {}, c.verb).status, c.status) << c.target << " " << c.body;
}

// Bodies within every size limit that once took the service down, each answered with the service still up.
TEST(CoachEndpoints, BodiesThatOnceCrashedTheServiceAreAnsweredAndItStaysUp) {
  Coach coach(CoachConfig{});
  // Turned back into text recursively, one stack frame per level.
  const std::string deep_tone = R"({"profile":{"firstName":"Maya","tone":)" + std::string(100000, '[') +
                                std::string(100000, ']') + R"(},"transcript":[]})";
  // A competitor search recursing once per blank: "we use", then twelve prospect lines of form feeds, joined
  // into one run of 52,000 blanks.
  Json lines = Json::array({{{"speaker", "prospect"}, {"text", "we use" + std::string(3994, '\f')}}});
  // Every line sits exactly at the 4,000-byte limit on one text: the first is 6 bytes of "we use"
  // plus 3,994 form feeds. JSON writes a form feed as two characters, so the body comes to roughly
  // 104,000 bytes, well within the size limit.
  for (int i = 0; i < 12; ++i) lines.push_back({{"speaker", "prospect"}, {"text", std::string(4000, '\f')}});
  const std::string form_feeds = Json{{"profile", Json::object()}, {"transcript", lines}}.dump();
  struct Case {
    std::string name, body;
    int status;
    std::string error;  // of a refusal
  };
  const std::vector<Case> cases{
      {"a tone nested 100,000 deep", deep_tone, 400, "body nests deeper than 256 levels"},
      {"form feeds after \"we use\"", form_feeds, 200, ""},
      {"a speaker that is not a string", R"({"transcript":[{"speaker":{"who":1},"text":"hi"}]})", 400,
       "a transcript line's `speaker` must be a string"},
  };
  for (const auto& c : cases) {
    // Guards the test itself. A body over 262,144 bytes would be refused with 413 for its size and
    // never reach the code this case is about.
    ASSERT_LE(c.body.size(), 256u * 1024) << c.name;
    auto reply = post(coach.port(), "/v1/coach", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(reply.body, nullptr, false)["error"], c.error) << c.name;
    }
    // Sent after each case, so a case that brings the server down is named in the failure message.
    EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody).status, 200) << "after " << c.name;
  }
}

TEST(CoachEndpoints, AnOversizedRequestHeadIsAnswered431) {
  Coach coach(CoachConfig{});
  // 9,000 bytes in one header pass the 8,192-byte limit on the whole head. The second request,
  // with 7,000, leaves room for the other headers and must be served.
  auto reply = post(coach.port(), "/v1/coach", kCoachBody, {{"X-Filler", std::string(9000, 'a')}});
  EXPECT_EQ(reply.status, 431);
  EXPECT_EQ(Json::parse(reply.body, nullptr, false)["error"], "request header larger than 8192 bytes");
  EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody, {{"X-Filler", std::string(7000, 'a')}}).status, 200);
}

TEST(CoachAccess, InLocalOnlyModeAllOfLoopbackSharesOneBucket) {
  CoachConfig config;
  config.rate_per_minute = 2;  // one request back every 30 s: none comes back during the test
  config.rate_burst = 3;
  Coach coach(config);
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.1.2.3"})
    EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody, {}, {}, boost::beast::http::verb::post, from).status, 200)
        << from;
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.9.9.9"})
    EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody, {}, {}, boost::beast::http::verb::post, from).status, 429)
        << from;
}

TEST(CoachAccess, CorsAllowsOnlyTheAppAndTheDevelopmentServer) {
  Coach coach(CoachConfig{});
  struct Case {
    std::string origin;
    bool allowed;
  };
  // Origins are matched exactly: port 1420 passes and 1421 on the same host does not. "null" is
  // the literal text browsers send for an opaque origin, and it is refused like any unknown one.
  for (const auto& c : std::vector<Case>{{"vocaro-app://localhost", true},
                                         {"http://vocaro-app.localhost", true},
                                         {"http://localhost:1420", true},
                                         {"http://localhost:1421", false},
                                         {"https://evil.example", false},
                                         {"null", false}}) {
    auto preflight =
        post(coach.port(), "/v1/coach", "", {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"}}, {},
             boost::beast::http::verb::options);
    // Sent without regard to the preflight's outcome, since a client need not ask first. A
    // disallowed origin must therefore get 403 on the request itself, not just on the preflight.
    auto reply = post(coach.port(), "/v1/coach", kCoachBody, {{"Origin", c.origin}});
    if (c.allowed) {
      EXPECT_EQ(preflight.status, 204) << c.origin;
      EXPECT_EQ(preflight.headers[boost::beast::http::field::access_control_allow_origin], c.origin);
      // Browsers block a cross-origin request that carries a custom header unless the preflight
      // answer lists that header, so x-vo-trace has to be named here.
      EXPECT_NE(
          std::string(preflight.headers[boost::beast::http::field::access_control_allow_headers]).find("x-vo-trace"),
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

TEST(CoachAccess, WithAJwtSecretTokenAndCoachingNeedAValidUserTokenAndTheGuideNeedsNone) {
  auto now = std::chrono::system_clock::now();
  // Whole seconds since the epoch, the form JWT uses for `exp`. A negative offset gives a time
  // already past.
  auto at = [&](std::chrono::seconds offset) {
    return std::chrono::duration_cast<std::chrono::seconds>((now + offset).time_since_epoch()).count();
  };
  CoachConfig config;
  config.jwt_secret = "project-jwt-secret";
  Coach coach(config);
  const Json user{
      {"sub", "u1"}, {"role", "authenticated"}, {"aud", "authenticated"}, {"exp", at(std::chrono::hours(1))}};
  Json expired = user;
  // Five seconds past expiry must already be refused, so any allowance for clock differences has
  // to stay below that.
  expired["exp"] = at(-std::chrono::seconds(5));
  Json anon = user;
  // Signed with the right secret and unexpired, so nothing but the role can get this token
  // refused.
  anon["role"] = "anon";
  std::string valid = jwt_sign_hs256(user, "project-jwt-secret");
  std::string tampered = valid;
  // Changes the third character from the end, not the last. A 32-byte signature takes 43 base64url
  // characters, or 258 bits for 256, so the last one has two unused bits and changing it might
  // decode to the same signature. Choosing between 'A' and 'B' makes sure the character really
  // differs.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  // The header names the algorithm "none" and nothing follows the final dot. A verifier that let
  // the token choose its own algorithm would accept it.
  std::string unsigned_token =
      base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(user.dump()) + ".";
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
  const std::vector<std::pair<std::string, std::string>> token_paths{{"/v1/coach", kCoachBody},
                                                                     {"/v1/stt/token", "{}"}};
  // A new user meets the guide before the account step, so whatever the header holds it answers.
  const std::vector<std::pair<std::string, std::string>> guide_paths{{"/v1/onboard/chat", kGuideBody},
                                                                     {"/v1/onboard/profile", kGuideBody}};
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // The "none" case sends no Authorization header at all, rather than an empty one.
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    for (const auto& [path, body] : token_paths)
      EXPECT_EQ(post(coach.port(), path, body, headers).status, c.status) << c.name << " " << path;
    for (const auto& [path, body] : guide_paths)
      EXPECT_EQ(post(coach.port(), path, body, headers).status, 200) << c.name << " " << path;
  }
}

TEST(CoachAccess, InSignedInModeTheGuideNeedsNoTokenAndIsHeldToTheClientsBucket) {
  CoachConfig config;
  config.jwt_secret = "project-jwt-secret";
  config.rate_per_minute = 2;  // one request back every 30 s: none comes back during the test
  config.rate_burst = 3;
  Coach coach(config);
  // Sends from a chosen loopback address, so the test can show whether clients are told apart by
  // address.
  const auto from = [&](const std::string& path, const std::string& body, const char* address,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    return post(coach.port(), path, body, std::move(headers), {}, boost::beast::http::verb::post, address);
  };
  // Paths needing a user still refuse without one, and such refusals cost nothing from the bucket.
  EXPECT_EQ(from("/v1/coach", kCoachBody, "127.0.0.1").status, 401);
  EXPECT_EQ(from("/v1/stt/token", "{}", "127.0.0.1").status, 401);
  // The body limits hold on the open paths too.
  Json long_message{{"messages", {{{"role", "user"}, {"content", std::string(4001, 'a')}}}}};
  // Refused for its size, yet it takes one of the three requests in the bucket. The next two, one
  // from each address, take the others, which is why the loop below meets 429 from its first
  // round. If the 413 were free, or the addresses had separate buckets, a later request would be
  // served.
  EXPECT_EQ(from("/v1/onboard/profile", long_message.dump(), "127.0.0.1").status, 413);
  // A flood from one machine: the rest of the burst is served, then refused with a time to come back.
  EXPECT_EQ(from("/v1/onboard/chat", kGuideBody, "127.0.0.2").status, 200);
  EXPECT_EQ(from("/v1/onboard/profile", kGuideBody, "127.0.0.1").status, 200);
  // Alternates between the two guide paths to show that they draw on the same empty bucket.
  for (int i = 0; i < 5; ++i) {
    auto refused = from(i % 2 ? "/v1/onboard/profile" : "/v1/onboard/chat", kGuideBody, "127.0.0.1");
    EXPECT_EQ(refused.status, 429) << i;
    EXPECT_FALSE(std::string(refused.headers[boost::beast::http::field::retry_after]).empty()) << i;
  }
  // A made-up token is no way round the bucket: it counts as none.
  EXPECT_EQ(from("/v1/onboard/chat", kGuideBody, "127.0.0.1", {{"Authorization", "Bearer x.y.z"}}).status, 429);
  // A signed-in user has a bucket of their own.
  auto exp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      3600;
  // Carries no `aud` claim and is still expected to pass, unlike the user token in the test above,
  // which has one.
  const std::string ann =
      "Bearer " + jwt_sign_hs256({{"sub", "ann"}, {"role", "authenticated"}, {"exp", exp}}, "project-jwt-secret");
  EXPECT_EQ(from("/v1/onboard/chat", kGuideBody, "127.0.0.1", {{"Authorization", ann}}).status, 200);
}

TEST(CoachAccess, WithTheProjectsPublicKeysES256AndRS256UserTokensPass) {
  auto ec = testing::make_key(true), rsa = testing::make_key(false);
  // The two public keys go out under the ids "k1" and "k2". Each token below names its key by that
  // `kid`, so the ids must match.
  auto keys = JwkSet::parse(Json{{"keys", {testing::jwk_of(ec.get(), "k1"), testing::jwk_of(rsa.get(), "k2")}}}.dump());
  ASSERT_TRUE(keys) << keys.error();
  CoachConfig config;
  config.jwks = std::make_shared<const JwkSet>(std::move(*keys));
  Coach coach(config);
  auto exp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      600;
  const Json user{{"sub", "u1"}, {"role", "authenticated"}, {"exp", exp}};
  struct Case {
    std::string name, token;
    int status;
  };
  const std::vector<Case> cases{
      {"ES256", testing::sign(ec.get(), {{"alg", "ES256"}, {"kid", "k1"}}, user), 200},
      {"RS256", testing::sign(rsa.get(), {{"alg", "RS256"}, {"kid", "k2"}}, user), 200},
      // No secret is configured, so an HS256 token has nothing to pass.
      {"HS256", jwt_sign_hs256(user, ""), 401},
      {"public anon key",
       testing::sign(ec.get(), {{"alg", "ES256"}, {"kid", "k1"}}, Json{{"role", "anon"}, {"exp", exp}}), 401},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/v1/coach", "/v1/stt/token"}) {
      // `path` is a const char*, so one side is made a std::string to compare the text; comparing
      // the pointers would not reliably do that.
      EXPECT_EQ(post(coach.port(), path, path == std::string("/v1/coach") ? kCoachBody : "{}",
                     {{"Authorization", "Bearer " + c.token}})
                    .status,
                c.status)
          << c.name << " " << path;
    }
  }
}

TEST(CoachAccess, EachClientHasABucketOfRequestsAndAnEmptyOneGets429WithRetryAfter) {
  auto exp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      3600;
  // Only `sub` differs between the users made here, so it is what separates ann's bucket from
  // bob's.
  auto user = [&](const std::string& sub) {
    return "Bearer " + jwt_sign_hs256({{"sub", sub}, {"role", "authenticated"}, {"exp", exp}}, "project-jwt-secret");
  };
  CoachConfig config;
  config.jwt_secret = "project-jwt-secret";
  config.rate_per_minute = 2;  // one request back every 30 s: none comes back during the test
  config.rate_burst = 3;
  Coach coach(config);
  const std::vector<std::pair<std::string, std::string>> ann{{"Authorization", user("ann")}};
  // The bucket is per client, across paths.
  EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody, ann).status, 200);
  EXPECT_EQ(post(coach.port(), "/v1/onboard/chat", kGuideBody, ann).status, 200);
  EXPECT_EQ(post(coach.port(), "/v1/stt/token", "{}", ann).status, 200);
  // The fourth request after a burst of three. The earlier three went to three different paths, so
  // a bucket for each path would still have served this one.
  auto refused = post(coach.port(), "/v1/coach", kCoachBody,
                      {{"Authorization", user("ann")}, {"Origin", "http://localhost:1420"}});
  EXPECT_EQ(refused.status, 429);
  int retry = std::stoi(std::string(refused.headers[boost::beast::http::field::retry_after]));
  // At two requests a minute one comes back every 30 seconds, so the wait is at most 30. Zero
  // would invite an immediate retry that is refused again.
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 30);
  // The page can read the refusal: it carries the CORS answer like any other.
  EXPECT_EQ(refused.headers[boost::beast::http::field::access_control_allow_origin], "http://localhost:1420");
  EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody, {{"Authorization", user("bob")}}).status, 200);
  // Refusals for a bad token cost nothing from anyone's bucket.
  EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody, {{"Authorization", "Bearer x.y.z"}}).status, 401);
}

TEST(CoachAccess, OversizedRequestsAre413AndNothingElseIsServedFromThem) {
  Coach coach(CoachConfig{});
  // Even positions are the assistant's, so the conversation opens with the guide's question, as in
  // kGuideBody.
  auto guide_with = [](std::size_t count, std::size_t length) {
    Json messages = Json::array();
    for (std::size_t i = 0; i < count; ++i)
      messages.push_back({{"role", i % 2 ? "user" : "assistant"}, {"content", std::string(length, 'a')}});
    return Json{{"messages", messages}}.dump();
  };
  auto coach_with = [](std::size_t count, std::size_t length) {
    Json transcript = Json::array();
    for (std::size_t i = 0; i < count; ++i)
      transcript.push_back({{"speaker", "prospect"}, {"text", std::string(length, 'a')}});
    return Json{{"profile", Json::object()}, {"transcript", transcript}}.dump();
  };
  struct Case {
    std::string name, path, body;
    int status;
  };
  // Pairs on either side of a limit fix its exact value, and each case breaks one limit at a time.
  // The 2,001 short lines come to about 106,000 bytes, so their number alone refuses them. The
  // last body has 100 lines of 3,000 bytes, both allowed, but its 300,000 bytes exceed 262,144.
  const std::vector<Case> cases{
      {"200 guide messages", "/v1/onboard/chat", guide_with(200, 10), 200},
      {"201 guide messages", "/v1/onboard/chat", guide_with(201, 10), 413},
      {"a 4000-byte message", "/v1/onboard/profile", guide_with(2, 4000), 200},
      {"a 4001-byte message", "/v1/onboard/profile", guide_with(2, 4001), 413},
      {"2000 transcript lines", "/v1/coach", coach_with(2000, 20), 200},
      {"2001 transcript lines", "/v1/coach", coach_with(2001, 20), 413},
      {"a 4001-byte line", "/v1/coach", coach_with(1, 4001), 413},
      {"a body over 256 KiB", "/v1/coach", coach_with(100, 3000), 413},
  };
  for (const auto& c : cases) EXPECT_EQ(post(coach.port(), c.path, c.body).status, c.status) << c.name;
}

// A chat-completions stream in the shape OpenAI-compatible servers send.
std::string sse_delta(const std::string& text) {
  // One server-sent event: a `data:` line closed by a blank line. dump() escapes a newline in the
  // text as \n, so a delta holding one, such as the break before the marker, stays on its single
  // line.
  return "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

TEST(CoachModelMode, RelaysTheModelStreamAsItArrives) {
  Gate release;
  FakeUpstream upstream([&](const FakeUpstream::Seen&, const auto& send) {
    send(testing::chunked_head("text/event-stream"));
    // The line starting with a colon is a comment in the event-stream format and must not appear
    // in the reply.
    send(testing::chunk(": keep-alive\n\n" + sse_delta("Totally fair, ")));
    release.wait();
    // The cue's JSON is split between two deltas, so it has to be passed on as text and cannot be
    // parsed piece by piece.
    send(testing::chunk(
        sse_delta("what are you comparing it to?") + sse_delta("\n<<<CUE>>>{\"technique\":\"value-reframe\",") +
        sse_delta("\"concernLevel\":\"medium\",\"stage\":\"objection\",\"concern\":\"price\"}") + "data: [DONE]\n\n"));
    // An empty chunk ends a chunked body, so the upstream finishes properly here.
    send(testing::chunk(""));
  });
  CoachConfig config;
  // In order: the base URL, to which the coach adds /chat/completions, the key sent as the Bearer
  // token, and the model name.
  config.model = {upstream.url("/v1"), "sk-test-key", "test-model"};
  Coach coach(config);
  std::string first;
  auto reply = post(coach.port(), "/v1/coach", kCoachBody, {}, [&](const std::string& piece) {
    // The upstream holds the rest back until the first words have reached the app.
    if (first.empty()) {
      first = piece;
      // Lets the upstream go on. A coach that collected the whole answer before replying would
      // leave the handler waiting, because these first words would never get here.
      release.open();
    }
    return true;
  });
  EXPECT_EQ(first, "Totally fair, ");
  EXPECT_EQ(reply.status, 200);
  // The model sent its own marker and cue, so they are relayed unchanged and no built-in cue is
  // added after them.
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
  EXPECT_TRUE(request["max_tokens"].is_number_integer());
  EXPECT_EQ(request["messages"][0]["role"], "system");
  // The system instructions come first, and the prospect's words must be in the message after
  // them.
  EXPECT_NE(request["messages"][1]["content"].get<std::string>().find("That's too expensive."), std::string::npos);
}

TEST(CoachModelMode, AnAppThatGoesAwayMidReplyDropsTheModelStream) {
  Gate release;
  // Atomic because the upstream's handler sets it while the test thread polls it.
  std::atomic<bool> dropped{false};
  FakeUpstream upstream([&](const FakeUpstream::Seen&, const auto& send) {
    send(testing::chunked_head("text/event-stream") + testing::chunk(sse_delta("Totally fair, ")));
    release.wait();
    // A long answer: the coach should stop reading it once the app has left.
    for (int i = 0; i < 400 && !dropped; ++i) {
      // send reports false once the connection is gone, which is how the upstream learns that the
      // coach stopped reading.
      if (!send(testing::chunk(sse_delta(std::string(512, 'x'))))) dropped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "k", "m"};
  Coach coach(config);
  // Hangs up on the first piece, so the body holds just those words.
  auto reply = post(coach.port(), "/v1/coach", kCoachBody, {}, [&](const std::string&) { return false; });
  EXPECT_EQ(reply.body, "Totally fair, ");
  release.open();
  // Waits up to 4 seconds, because the drop shows only when one of the upstream's later sends
  // fails.
  for (int i = 0; i < 400 && !dropped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(dropped);
  // The coach goes on serving.
  EXPECT_EQ(post(coach.port(), "/v1/stt/token", "{}").status, 200);
}

TEST(CoachModelMode, AModelThatStopsMidReplyBreaksTheReplyInsteadOfEndingIt) {
  // Stand-ins of a model that dies after its first words: one drops the connection mid-body, one ends
  // the body cleanly without ever saying the reply was done.
  struct Case {
    std::string name;
    // What the upstream does after its first words. Doing nothing lets the connection close in the
    // middle of the body.
    std::function<void(const std::function<bool(const std::string&)>&)> stop;
  };
  const std::vector<Case> stops{
      {"connection dropped", [](const auto&) {}},
      {"stream ended early", [](const auto& send) { send(testing::chunk("")); }},
  };
  for (const auto& c : stops) {
    FakeUpstream upstream([&](const FakeUpstream::Seen&, const auto& send) {
      send(testing::chunked_head("text/event-stream") + testing::chunk(sse_delta("Totally fair, what")));
      c.stop(send);
    });
    CoachConfig config;
    config.model = {upstream.url("/v1"), "k", "m"};
    Coach coach(config);
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/v1/coach", kCoachBody}, {"/v1/onboard/chat", kGuideBody}}) {
      auto reply = post(coach.port(), path, body);
      // The status went out with the first words, so it stays 200 and can no longer report the
      // failure. An unfinished body, seen as `complete` being false, is the one sign left to the
      // app.
      EXPECT_EQ(reply.status, 200) << c.name << " " << path;
      EXPECT_EQ(reply.body, "Totally fair, what") << c.name << " " << path;  // no cue appended to half a line
      EXPECT_FALSE(reply.complete) << c.name << " " << path;
    }
  }
}

TEST(CoachModelMode, AReplyCutByItsTokenCapStillEndsWithACue) {
  FakeUpstream upstream([](const FakeUpstream::Seen&, const auto& send) {
    // An event with an empty delta and a finish_reason of "length". No [DONE] follows, so the
    // finish_reason alone must count as the end; without it, the same clean close is treated as a
    // broken reply.
    std::string last =
        "data: " + Json{{"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "length"}}}}}.dump() +
        "\n\n";
    send(testing::chunked_head("text/event-stream") + testing::chunk(sse_delta("Fair enough, and") + last) +
         testing::chunk(""));
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "k", "m"};
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/coach", kCoachBody);
  EXPECT_TRUE(reply.complete);
  // 16 characters of model text and the newline that goes before the added marker.
  EXPECT_EQ(reply.body.substr(0, 17), "Fair enough, and\n");
  EXPECT_EQ(cue_of(reply.body)["concern"], "price");
}

// An upstream that ignores max_tokens and never ends: the reply still ends, at the local cap, as a whole
// reply with a cue.
TEST(CoachModelMode, AnEndlessModelReplyIsCutAtTwoThousandCharacters) {
  std::atomic<int> sent{0};
  FakeUpstream upstream([&](const FakeUpstream::Seen&, const auto& send) {
    if (!send(testing::chunked_head("text/event-stream"))) return;
    // Bounded for the test: 500 pieces of 10 characters is 5,000.
    for (int i = 0; i < 500 && send(testing::chunk(sse_delta("blah blah "))); ++i) ++sent;
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "k", "m"};
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/coach", kCoachBody);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.complete);
  const auto cue = reply.body.find("\n<<<CUE>>>");
  ASSERT_NE(cue, std::string::npos);
  // The search string starts with the newline, so its position is the length of the spoken line:
  // exactly 200 of the 10-character pieces.
  EXPECT_EQ(cue, 2000u);
  EXPECT_EQ(cue_of(reply.body)["concern"], "price");
}

TEST(CoachModelMode, AModelReplyStillComingAfterTwentySecondsIsCut) {
  // Four characters every half second is about 160 in 20 seconds, far below the 2,000-character
  // cap, so the time limit must be what ends this reply.
  FakeUpstream upstream([&](const FakeUpstream::Seen&, const auto& send) {
    if (!send(testing::chunked_head("text/event-stream"))) return;
    // A word every half second, for at most 40 s.
    for (int i = 0; i < 80 && send(testing::chunk(sse_delta("and "))); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "k", "m"};
  Coach coach(config);
  const auto started = std::chrono::steady_clock::now();
  auto reply = post(coach.port(), "/v1/coach", kCoachBody);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(reply.complete);
  EXPECT_NE(reply.body.find("<<<CUE>>>"), std::string::npos);
  EXPECT_GE(took, std::chrono::seconds(20));
  // Leaves 10 seconds for a slow machine, yet stays below the 40 seconds the upstream would take
  // if nobody cut it.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(CoachModelMode, AModelReplyWithoutTheMarkerGetsTheBuiltInCue) {
  FakeUpstream upstream([](const FakeUpstream::Seen&, const auto& send) {
    send(testing::chunked_head("text/event-stream") + testing::chunk(sse_delta("Fair enough.") + "data: [DONE]\n\n") +
         testing::chunk(""));
  });
  CoachConfig config;
  config.model = {upstream.url("/v1"), "k", "m"};
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/coach", kCoachBody);
  // The 12 characters of the model's sentence, then the newline before the built-in cue.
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
  // Nothing has been sent to the app yet, so a real error status is still possible, unlike when a
  // model stops halfway. The coach does not fall back on its built-in replies, on any of the three
  // paths.
  EXPECT_EQ(post(coach.port(), "/v1/coach", kCoachBody).status, 503);
  EXPECT_EQ(post(coach.port(), "/v1/onboard/chat", kGuideBody).status, 503);
  EXPECT_EQ(post(coach.port(), "/v1/onboard/profile", kGuideBody).status, 503);

  CoachConfig unreachable;
  // Port 1 on loopback, where normally nothing listens, so the failure comes from connecting and
  // not from an error reply.
  unreachable.model = {"http://127.0.0.1:1/v1", "k", "m"};
  Coach offline(unreachable);
  EXPECT_EQ(post(offline.port(), "/v1/coach", kCoachBody).status, 503);
}

TEST(CoachModelMode, ProfileTakesTheModelsMembersAndKeepsEveryMember) {
  FakeUpstream upstream([](const FakeUpstream::Seen&, const auto& send) {
    // The JSON sits inside a sentence and a code fence, so the coach has to find the object in the
    // text. It has no recap and an experienceLevel outside the accepted values.
    std::string answer =
        "Here you go:\n```json\n{\"firstName\":\"Samantha\",\"experienceLevel\":\"expert\","
        "\"offer\":{\"productType\":\"Payroll software\",\"pricePoint\":\"\"},\"challenges\":[\"Gatekeepers\"]}\n```";
    send(testing::chunked_head("text/event-stream") + testing::chunk(sse_delta(answer) + "data: [DONE]\n\n") +
         testing::chunk(""));
  });
  CoachConfig config;
  // This base URL ends in a slash where the other tests have none, and the target checked below
  // must still have no double slash.
  config.model = {upstream.url("/v1/"), "k", "m"};
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/onboard/profile", kGuideBody);
  ASSERT_EQ(reply.status, 200);
  Json p = Json::parse(reply.body);
  EXPECT_EQ(p["firstName"], "Samantha");
  EXPECT_EQ(p["offer"]["productType"], "Payroll software");
  // An empty string from the model is kept as its answer, not treated as absent.
  EXPECT_EQ(p["offer"]["pricePoint"], "");
  EXPECT_EQ(p["challenges"], Json::array({"Gatekeepers"}));
  EXPECT_EQ(p["experienceLevel"], "first_time");  // "expert" is not one of the four values
  // The model sent no recap, so the coach must have supplied this member itself.
  EXPECT_TRUE(p["recap"]["approach"].is_array());
  EXPECT_EQ(upstream.seen().at(0).target, "/v1/chat/completions");
  EXPECT_TRUE(Json::parse(upstream.seen().at(0).body)["max_tokens"].is_number_integer());
}

TEST(CoachSpeechGrant, AsksTheGrantForATokenAndAnswersTheStreamingConfig) {
  FakeUpstream grant([](const FakeUpstream::Seen&, const auto& send) {
    send(testing::whole_reply(200, R"({"access_token":"dg-temp-jwt","expires_in":3600})"));
  });
  CoachConfig config;
  // Having this key switches the token path from signing a local token to asking the grant URL.
  config.deepgram.api_key = "dg-secret-key";
  config.deepgram.grant_url = grant.url("/v1/auth/grant");
  Coach coach(config);
  auto reply = post(coach.port(), "/v1/stt/token", "{}");
  ASSERT_EQ(reply.status, 200);
  Json c = Json::parse(reply.body);
  // The app gets the temporary token from the grant's answer; the long-lived key appears only in
  // the coach's own request to the grant.
  EXPECT_EQ(c["token"], "dg-temp-jwt");
  EXPECT_EQ(c["websocketUrl"], "wss://api.deepgram.com/v1/listen");
  // Compares the whole object, so an added or dropped parameter fails as well as a changed one.
  // The order of members does not matter.
  EXPECT_EQ(
      c["params"],
      Json::parse(
          R"({"model":"nova-3","encoding":"linear16","sample_rate":"16000","channels":"1","interim_results":"true",
                            "utterance_end_ms":"1000","endpointing":"300","smart_format":"true","vad_events":"true"})"));
  auto seen = grant.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/auth/grant");
  EXPECT_EQ(seen[0].headers[boost::beast::http::field::authorization], "Token dg-secret-key");
  EXPECT_EQ(seen[0].headers[boost::beast::http::field::content_type], "application/json");
  // Both sides are parsed first, so spacing in the request body makes no difference.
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
  // The grant's own 401 is not passed on, since on this path a 401 tells the app that its user
  // token was refused. No locally signed token is given out instead.
  EXPECT_EQ(post(coach.port(), "/v1/stt/token", "{}").status, 503);
}

}  // namespace
}  // namespace vocaro::services
