/*
 * Serves the coaching HTTP paths with Asio coroutines: the accept loop gives each connection a
 * strand and a session, which reads requests one after another and hands them to handle. That
 * method checks origin, launch key, path, method, access, rate and body in this order, and then
 * picks the handler. Replies go out either as one JSON body or as a chunked text stream whose head
 * waits for the first piece. The bool that handlers return tells the session whether the
 * connection may take another request. Config, upstream client, rate limiter and playbooks are
 * shared by the connections through State.
 */
#include "coach/server.hpp"

#include "common/listen.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "coach/coach_engine.hpp"
#include "coach/guide.hpp"
#include "coach/limits.hpp"
#include "coach/playbook_store.hpp"
#include "coach/text_util.hpp"
#include "common/jwt.hpp"
#include "common/settings.hpp"
#include "common/supervised.hpp"

namespace vocaro::services {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::ip::tcp;

namespace {

// Makes an awaited operation hand back its error code as a value instead of throwing, so a dropped
// connection is an ordinary branch at the call.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
using Request = http::request<http::string_body>;

// Only base-36 characters, at most 16, so a client cannot forge log lines through the header.
std::string clean_trace(std::string_view value) {
  std::string out;
  for (char c : value) {
    // The cap counts kept characters; others are skipped rather than refused, so "ab-12" becomes
    // "ab12".
    if (out.size() == 16) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out += c;
  }
  return out;
}

// Writes one reply as a chunked stream. The head goes out with the first piece, so a reply that fails
// before producing anything can still be answered with an error status.
class StreamReply {
 public:
  // Prepares the head but sends nothing. The stream is kept by reference, so it must outlive the
  // reply.
  StreamReply(beast::tcp_stream& stream, const Request& req, const std::string& cors_origin) : stream_(stream) {
    res_ = std::make_unique<http::response<http::empty_body>>(http::status::ok, req.version());
    res_->set(http::field::content_type, "text/plain; charset=utf-8");
    res_->set(http::field::cache_control, "no-cache");
    // Asks a buffering reverse proxy to pass the pieces on as they come; otherwise the words could
    // arrive in one burst.
    res_->set("X-Accel-Buffering", "no");
    if (!cors_origin.empty()) {
      res_->set(http::field::access_control_allow_origin, cors_origin);
      // The allowed origin differs by request, so a cache must not give one origin's reply to
      // another.
      res_->set(http::field::vary, "Origin");
    }
    res_->keep_alive(req.keep_alive());
    res_->chunked(true);
  }

  // Turns true as soon as sending the head is tried, even if that fails: from then on bytes may be
  // out and an error status can no longer be offered.
  bool started() const { return serializer_ != nullptr; }
  bool broken() const { return broken_; }
  // The pieces joined in order, so a marker the model split over two deltas can still be found.
  const std::string& text() const { return text_; }

  // Answers false once the app has gone away.
  net::awaitable<bool> write(std::string_view piece) {
    if (broken_) co_return false;
    // A chunk of size zero marks the end of a chunked body, so an empty piece must not reach the
    // wire. It does not start the reply either.
    if (piece.empty()) co_return true;
    if (!co_await start()) co_return false;
    text_.append(piece);
    // The limit is renewed for each piece, so a long reply may last well over 30 seconds as long
    // as its single writes do not.
    stream_.expires_after(std::chrono::seconds(30));
    auto [ec, n] = co_await net::async_write(stream_, http::make_chunk(net::buffer(piece)), use_tuple);
    if (ec) broken_ = true;
    co_return !broken_;
  }

  // Ends the reply as a failure the app can see: the connection closes without the last chunk, so its
  // reader fails as on any broken transfer instead of taking half a reply for a whole one.
  void abort() {
    // Set so that a later write or finish returns early instead of using the closed socket.
    broken_ = true;
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  net::awaitable<void> finish() {
    if (broken_) co_return;
    // A reply that had no pieces sends its head here, which gives the app a complete, empty body.
    if (!co_await start()) co_return;
    auto [ec, n] = co_await net::async_write(stream_, http::make_chunk_last(), use_tuple);
    if (ec) broken_ = true;
  }

 private:
  net::awaitable<bool> start() {
    if (serializer_) co_return true;
    // The serializer refers to the response rather than copying it, so both are members and stay
    // in place while the head is written. Its presence also marks the reply as started, which
    // makes repeated calls harmless.
    serializer_ = std::make_unique<http::response_serializer<http::empty_body>>(*res_);
    stream_.expires_after(std::chrono::seconds(30));
    auto [ec, n] = co_await http::async_write_header(stream_, *serializer_, use_tuple);
    if (ec) broken_ = true;
    co_return !broken_;
  }

  beast::tcp_stream& stream_;
  std::unique_ptr<http::response<http::empty_body>> res_;
  std::unique_ptr<http::response_serializer<http::empty_body>> serializer_;
  std::string text_;
  bool broken_ = false;
};

}  // namespace

// Owned through a shared_ptr, because the accept loop and the close that stop() posts can both
// outlast the CoachServer object.
struct CoachServer::State : std::enable_shared_from_this<State> {
  net::io_context& io;
  // Must stay declared above the limiter and the playbooks: members are built in declaration
  // order, and those two read their settings from it.
  CoachConfig config;
  tcp::acceptor acceptor;
  HttpClient upstream;
  RateLimiter limiter;
  PlaybookStore playbooks;

  State(net::io_context& io_, CoachConfig config_)
      : io(io_),
        config(std::move(config_)),
        acceptor(io_),
        limiter(config.rate_per_minute, config.rate_burst),
        playbooks(config.playbook_path) {}

  // Gives an empty text both when there is no Origin header and when the origin is not listed;
  // handle tells the two apart. The whole text is compared, so scheme, host and port must match
  // the configured entry exactly.
  std::string allowed_origin(const Request& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end()) return {};
    std::string origin(it->value());
    auto& list = config.allowed_origins;
    return std::find(list.begin(), list.end(), origin) != list.end() ? origin : std::string{};
  }

  net::awaitable<bool> send_json(beast::tcp_stream& stream, const Request& req, http::status status,
                                 const OrderedJson& body, const std::string& cors_origin,
                                 std::vector<std::pair<http::field, std::string>> extra = {}) {
    http::response<http::string_body> res{status, req.version()};
    // The extra fields go in first, so the fixed ones below win if a name is given twice.
    for (auto& [name, value] : extra) res.set(name, value);
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    if (!cors_origin.empty()) {
      res.set(http::field::access_control_allow_origin, cors_origin);
      res.set(http::field::vary, "Origin");
    }
    res.keep_alive(req.keep_alive());
    res.body() = body.dump();
    // Derives Content-Length from the body, so it has to follow the line that fills the body.
    res.prepare_payload();
    stream.expires_after(std::chrono::seconds(30));
    auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
    // False after a failed write or when the client asked to close; the session then ends the
    // connection.
    co_return !ec && res.keep_alive();
  }

  static OrderedJson error_body(std::string text) { return OrderedJson{{"error", std::move(text)}}; }

  // Empty when the request may go on, with `client` set to whom it counts against (the signed-in user,
  // else the peer's address); else the status and reason to refuse it with. Without `needs_user` a
  // missing or failing token is no refusal: the request counts against the peer's address instead.
  std::optional<std::pair<http::status, std::string>> check_access(const Request& req, const tcp::endpoint& peer,
                                                                   bool needs_user, std::string& client) const {
    auto address = peer.address();
    // On a dual-stack socket a local IPv4 client shows as ::ffff:127.0.0.1, which is still loopback.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    // All of 127/8 and ::1 is this one machine: one bucket, or each loopback address would get its own.
    client = address.is_loopback() ? std::string("loopback") : "address " + address.to_string();
    // Without sign-in the peer's address is the whole test, and an Authorization header is not
    // looked at.
    if (!signed_in_mode(config)) {
      if (!address.is_loopback())
        return std::pair{http::status::forbidden, std::string("local-only mode serves loopback only")};
      return std::nullopt;
    }
    auto it = req.find(http::field::authorization);
    std::string_view value = it == req.end() ? std::string_view{} : std::string_view(it->value());
    // The prefix is 7 characters long, so a value of exactly "Bearer " has no token behind it and
    // counts as missing.
    if (!value.starts_with("Bearer ") || value.size() <= 7) {
      if (!needs_user) return std::nullopt;
      return std::pair{http::status::unauthorized, std::string("missing access token")};
    }
    JwtCheck check{config.clock(), "authenticated", ""};
    const std::string_view token = value.substr(7);
    // The header picks the check: the project's public keys for ES256/RS256, its secret for HS256. Each
    // check refuses every other algorithm, so the header cannot steer a token past both.
    auto parts = jwt_parse(token);
    // A token that does not parse, or whose alg is absent or not a text, counts as not asymmetric.
    // That merely chooses the check; the check itself still has to accept the token.
    const bool asymmetric = parts && parts->header.value("alg", Json()).is_string() && parts->header["alg"] != "HS256";
    Expected<Json> claims = config.jwks && (asymmetric || config.jwt_secret.empty())
                                ? config.jwks->verify(token, check)
                                : jwt_verify_hs256(token, config.jwt_secret, check);
    if (!claims) {
      if (!needs_user) return std::nullopt;
      return std::pair{http::status::unauthorized, claims.error()};
    }
    // A token that passes but has no text sub still lets the request on, counted against the
    // peer's address. The "user " and "address " prefixes keep the two kinds of client from
    // sharing a bucket by chance.
    if (auto sub = claims->find("sub"); sub != claims->end() && sub->is_string())
      client = "user " + sub->get<std::string>();
    return std::nullopt;
  }

  // A pace of zero or less turns the pauses off. The timer's error is ignored, so a cancelled wait
  // just ends early.
  net::awaitable<void> pace() {
    if (config.word_pace.count() <= 0) co_return;
    net::steady_timer timer(co_await net::this_coro::executor, config.word_pace);
    co_await timer.async_wait(use_tuple);
  }

  // The pieces are taken by value so that the coroutine's own frame holds them across the waits
  // and writes.
  net::awaitable<bool> stream_text(beast::tcp_stream& stream, const Request& req, const std::string& cors,
                                   std::vector<std::string> pieces) {
    StreamReply reply(stream, req, cors);
    for (std::size_t i = 0; i < pieces.size() && !reply.broken(); ++i) {
      // The pause falls between pieces, so the first words go out at once.
      if (i > 0) co_await pace();
      co_await reply.write(pieces[i]);
    }
    co_await reply.finish();
    co_return !reply.broken() && req.keep_alive();
  }

  net::awaitable<bool> handle_coach(beast::tcp_stream& stream, const Request& req, const std::string& cors,
                                    const CoachRequest& coach) {
    // The built-in reading serves both modes: it shapes the model's prompt and it supplies the
    // cue, so a cue is ready whatever the model answers.
    CallReading reading = read_call(coach);
    const std::string line = coach_line(coach, reading, *playbooks.current());
    std::string cue = std::string("\n") + kCueMarker + cue_meta(reading).dump();
    if (!config.model.enabled()) {
      auto pieces = word_pieces(line);
      // The cue is added after the split into words, so it goes out last and in one piece.
      pieces.push_back(cue);
      co_return co_await stream_text(stream, req, cors, std::move(pieces));
    }
    StreamReply reply(stream, req, cors);
    auto status = co_await stream_chat(upstream, config.model, coach_prompt(coach, reading),
                                       ChatLimits{.temperature = 0.6, .max_tokens = 200},
                                       [&](std::string_view delta) { return reply.write(delta); });
    // Nothing has been sent yet, so the failure can still be an ordinary 503 with a JSON body.
    if (!status && !reply.started()) {
      log_line("coach", "model failed: " + status.error());
      co_return co_await send_json(stream, req, http::status::service_unavailable,
                                   error_body("coaching model unavailable"), cors);
    }
    // The 200 head is already out, so cutting the connection is the one way left to show the
    // failure. Returning false then keeps the session from reading on.
    if (!status) {
      log_line("coach", "model failed mid-reply, aborting the reply: " + status.error());
      reply.abort();
      co_return false;
    }
    // A model that forgot the marker (or ran into its token cap) still gives the app a cue it can show.
    if (reply.text().find(kCueMarker) == std::string::npos) (void)co_await reply.write(cue);
    co_await reply.finish();
    co_return !reply.broken() && req.keep_alive();
  }

  // Fails in the same two ways as handle_coach but adds no cue, so a model that succeeds without a
  // word gives an empty body.
  net::awaitable<bool> handle_guide(beast::tcp_stream& stream, const Request& req, const std::string& cors,
                                    const std::vector<GuideMessage>& messages) {
    if (!config.model.enabled()) co_return co_await stream_text(stream, req, cors, word_pieces(guide_reply(messages)));
    StreamReply reply(stream, req, cors);
    auto status = co_await stream_chat(upstream, config.model, guide_prompt(messages),
                                       ChatLimits{.temperature = 0.7, .max_tokens = 300},
                                       [&](std::string_view delta) { return reply.write(delta); });
    if (!status && !reply.started()) {
      log_line("coach", "model failed: " + status.error());
      co_return co_await send_json(stream, req, http::status::service_unavailable,
                                   error_body("guide model unavailable"), cors);
    }
    if (!status) {
      log_line("coach", "model failed mid-reply, aborting the reply: " + status.error());
      reply.abort();
      co_return false;
    }
    co_await reply.finish();
    co_return !reply.broken() && req.keep_alive();
  }

  net::awaitable<bool> handle_profile(beast::tcp_stream& stream, const Request& req, const std::string& cors,
                                      const std::vector<GuideMessage>& messages) {
    // The built-in extraction runs in both modes, since its members decide which of the model's
    // members are merged. When the model fails the answer is still a 503, not this profile alone.
    OrderedJson profile = extract_profile(messages);
    if (config.model.enabled()) {
      std::string answer;
      // A whole profile with its recap: far more than a spoken line.
      auto status = co_await stream_chat(upstream, config.model, extraction_prompt(messages),
                                         ChatLimits{.temperature = 0.0, .max_tokens = 1000, .max_chars = 16000},
                                         [&](std::string_view delta) -> net::awaitable<bool> {
                                           // The answer is gathered whole, because it must parse
                                           // as JSON before anything goes to the app. That also
                                           // leaves every failure free to be a proper error
                                           // status.
                                           answer.append(delta);
                                           co_return true;
                                         });
      // A failed call and an answer without a JSON object end in the same error branch.
      auto parsed = status ? json_object_in(answer) : Expected<Json>(fail(status.error()));
      if (!parsed) {
        log_line("coach", "profile model failed: " + parsed.error());
        co_return co_await send_json(stream, req, http::status::service_unavailable,
                                     error_body("profile model unavailable"), cors);
      }
      merge_profile(profile, *parsed);
    }
    co_return co_await send_json(stream, req, http::status::ok, profile, cors);
  }

  // The model's members win where they have the expected shape and say something; the built-in
  // extraction keeps every member the app reads present.
  static void merge_profile(OrderedJson& profile, const Json& model) {
    // Walks the built-in profile's members, so a member that only the model names is dropped.
    for (auto& [key, value] : profile.items()) {
      auto it = model.find(key);
      if (it == model.end() || it->is_null()) continue;
      if (value.is_object() && it->is_object()) {
        for (auto& [inner, inner_value] : value.items()) {
          // Types must be equal here: the text "5" cannot replace a number, and a null from the
          // model changes nothing.
          auto m = it->find(inner);
          // A JSON string's empty() is always false: the comparison with "" is what finds an empty text.
          // NOLINTNEXTLINE(readability-container-size-empty)
          if (m != it->end() && m->type() == Json(inner_value).type() && !m->empty() && *m != "") inner_value = *m;
        }
      } else if (value.is_array() && it->is_array() && !it->empty()) {
        // The two JSON types differ in how they keep members, so the array is carried over as
        // text. It replaces the built-in array as a whole; the two are not joined.
        value = OrderedJson::parse(it->dump());
      } else if (value.is_string() && it->is_string() && !it->get<std::string>().empty()) {
        if (key == "experienceLevel") {
          static const std::array kLevels{"first_time", "beginner", "intermediate", "experienced"};
          // A level outside the list, such as "expert", leaves the built-in value in place.
          if (std::find(kLevels.begin(), kLevels.end(), it->get<std::string>()) == kLevels.end()) continue;
        }
        value = it->get<std::string>();
      }
    }
  }

  net::awaitable<bool> handle(beast::tcp_stream& stream, const Request& req, const tcp::endpoint& peer) {
    // Cuts off the query, so "/v1/coach?x=1" matches "/v1/coach". Without a question mark find
    // gives npos, and substr then takes the whole target.
    const std::string path(req.target().substr(0, req.target().find('?')));
    const bool has_origin = req.find(http::field::origin) != req.end();
    const std::string cors = allowed_origin(req);
    // A request with no Origin header goes on; one with an unlisted origin stops here, and its
    // reply carries no CORS fields.
    if (has_origin && cors.empty()) {
      log_line("coach", std::string(req.method_string()) + " " + path + " refused: origin not allowed");
      co_return co_await send_json(stream, req, http::status::forbidden, error_body("origin not allowed"), "");
    }
    // Preflights are exempt because a browser sends them without the custom header's value; asking
    // for the key would block the real request that follows.
    if (!config.launch_key.empty() && req.method() != http::verb::options) {
      auto key = req.find(kLaunchKeyHeader);
      if (key == req.end() || !launch_key_matches(key->value(), config.launch_key)) {
        log_line("coach", std::string(req.method_string()) + " " + path + " refused: no launch key");
        co_return co_await send_json(stream, req, http::status::unauthorized, error_body("launch key required"), cors);
      }
      // The app's liveness check: answered by the same accept path and threads as a real request.
      if (path == "/v1/health" && req.method() == http::verb::get) {
        // Reached only when a launch key is configured and matches; otherwise this path falls
        // through to the 404 below.
        OrderedJson serving;
        serving["ok"] = true;
        co_return co_await send_json(stream, req, http::status::ok, serving, cors);
      }
    }
    const bool known =
        path == "/v1/stt/token" || path == "/v1/coach" || path == "/v1/onboard/chat" || path == "/v1/onboard/profile";
    if (!known) co_return co_await send_json(stream, req, http::status::not_found, error_body("not found"), cors);

    // A preflight carries no token, so it is answered ahead of the access and rate checks. The
    // browser may reuse the answer for 600 seconds.
    if (req.method() == http::verb::options) {
      http::response<http::empty_body> res{http::status::no_content, req.version()};
      if (!cors.empty()) {
        res.set(http::field::access_control_allow_origin, cors);
        res.set(http::field::access_control_allow_methods, "POST, OPTIONS");
        res.set(http::field::access_control_allow_headers, "authorization, content-type, x-vo-trace, x-vocaro-key");
        res.set(http::field::access_control_max_age, "600");
        res.set(http::field::vary, "Origin");
      }
      res.keep_alive(req.keep_alive());
      auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
      co_return !ec && req.keep_alive();
    }
    if (req.method() != http::verb::post) {
      co_return co_await send_json(stream, req, http::status::method_not_allowed, error_body("use POST"), cors);
    }

    std::string trace;
    if (auto it = req.find("x-vo-trace"); it != req.end()) trace = clean_trace(it->value());
    log_line("coach", "POST " + path + (trace.empty() ? "" : " trace=" + trace));

    // The guide comes before the account step, so a new user has no token yet: its two paths are open,
    // held to the per-client bucket and the body limits, since in model mode each spends the operator's key.
    const bool needs_user = path == "/v1/stt/token" || path == "/v1/coach";
    std::string client;
    if (auto refused = check_access(req, peer, needs_user, client)) {
      // The exact reason stays in the log; the client is told just "unauthorized" or "forbidden".
      log_line("coach", "POST " + path + " refused: " + refused->second);
      co_return co_await send_json(
          stream, req, refused->first,
          error_body(refused->first == http::status::unauthorized ? "unauthorized" : "forbidden"), cors);
    }
    // Has to follow check_access, which names the client, and comes before the body is turned into
    // JSON, so a request over the limit is not parsed.
    if (auto wait = limiter.take(client)) {
      log_line("coach", "POST " + path + " refused: too many requests from one client");
      // Built outside the co_await: g++ 12 cannot keep a braced list's array in a coroutine frame.
      std::vector<std::pair<http::field, std::string>> retry;
      retry.emplace_back(http::field::retry_after, std::to_string(wait->count()));
      co_return co_await send_json(stream, req, http::status::too_many_requests, error_body("too many requests"), cors,
                                   std::move(retry));
    }

    // A status of 0 means the body was accepted; other values are the HTTP status to answer with.
    RequestBody read = read_request_body(req.body());
    if (read.status != 0) {
      co_return co_await send_json(stream, req, static_cast<http::status>(read.status), error_body(read.error), cors);
    }
    const Json& body = read.value;

    if (path == "/v1/stt/token") {
      // Without an API key for the speech service, the app gets the local speech settings and no
      // upstream call is made.
      if (config.deepgram.api_key.empty()) {
        co_return co_await send_json(stream, req, http::status::ok,
                                     local_stt_config(config.local_speech, config.clock()), cors);
      }
      auto granted = co_await deepgram_stt_config(upstream, config.deepgram);
      if (!granted) {
        log_line("coach", granted.error());
        co_return co_await send_json(stream, req, http::status::service_unavailable,
                                     error_body("speech service unavailable"), cors);
      }
      co_return co_await send_json(stream, req, http::status::ok, *granted, cors);
    }
    if (path == "/v1/coach") {
      auto coach = parse_coach_request(body);
      if (!coach) co_return co_await send_json(stream, req, http::status::bad_request, error_body(coach.error()), cors);
      bool keep = co_await handle_coach(stream, req, cors, *coach);
      // Logged even if the app left midway, so it marks the end of the work and not a delivered
      // reply.
      if (!trace.empty()) log_line("coach", "POST /v1/coach trace=" + trace + " done");
      co_return keep;
    }
    // Just the two onboarding paths get this far, and both take the same list of messages.
    auto messages = parse_guide_messages(body);
    if (!messages)
      co_return co_await send_json(stream, req, http::status::bad_request, error_body(messages.error()), cors);
    if (path == "/v1/onboard/chat") co_return co_await handle_guide(stream, req, cors, *messages);
    co_return co_await handle_profile(stream, req, cors, *messages);
  }

  net::awaitable<void> session(tcp::socket socket) {
    boost::system::error_code ignored;
    // Small chunks would otherwise wait to be merged with later ones, which would make the paced
    // words arrive unevenly.
    socket.set_option(tcp::no_delay(true), ignored);
    // Must be read before the socket is moved into the stream on the next line.
    auto peer = socket.remote_endpoint(ignored);
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because a read can take in the start of the next request; those bytes
    // must still be there for the next round.
    beast::flat_buffer buffer;
    for (;;) {
      // Covers both the idle wait for a request and the reading of it, so a connection that stays
      // silent for 60 seconds is closed.
      stream.expires_after(std::chrono::seconds(60));
      // A parser handles a single message, so each round needs a new one.
      http::request_parser<http::string_body> parser;
      parser.body_limit(BodyLimits::kBodyBytes);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (ec == http::error::body_limit) {
        // The head is read: answer with its CORS origin, so the page sees the status rather than a
        // network error.
        Request head(parser.get().base());
        // The rest of the body is still unread, so the connection cannot carry another request.
        head.keep_alive(false);
        co_await send_json(stream, head, http::status::payload_too_large,
                           error_body("body larger than " + std::to_string(BodyLimits::kBodyBytes) + " bytes"),
                           allowed_origin(head));
        // Read what is left of the body before closing: closing on unread bytes resets the connection,
        // and the reset can overtake the answer.
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once for the whole drain and not renewed per read, so a client that keeps sending
        // holds the connection for five seconds at most.
        stream.expires_after(std::chrono::seconds(5));
        for (std::size_t drained = 0; drained < 16 * BodyLimits::kBodyBytes;) {
          // The bytes are never committed to the buffer, so each read reuses the same space and
          // drops what it got.
          auto [dec, dn] = co_await stream.async_read_some(buffer.prepare(65536), use_tuple);
          if (dec) break;
          drained += dn;
        }
        break;
      }
      if (ec == http::error::header_limit) {
        Request head;
        // The real head did not fit, so a stand-alone one is built for the reply: 11 means
        // HTTP/1.1. Its origin is unknown, hence the empty CORS text.
        head.version(11);
        head.keep_alive(false);
        co_await send_json(stream, head, http::status::request_header_fields_too_large,
                           error_body("request header larger than 8192 bytes"), "");
        break;
      }
      if (ec) break;
      Request req = parser.release();
      // Stays false if handle throws. Part of a reply may be out by then, and a second one on the
      // same connection would be read as its continuation.
      bool keep = false;
      try {
        keep = co_await handle(stream, req, peer);
      } catch (const std::exception& e) {
        log_line("coach", std::string("request failed: ") + e.what());
      }
      if (!keep) break;
    }
    // Tells the client that nothing more will come. Errors are ignored, as the socket may be
    // closed already.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  net::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    AcceptBackoff backoff;
    for (;;) {
      // One strand per connection: its socket timer and its reads never run on two threads at once.
      auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(io), use_tuple);
      // Closing the acceptor ends a pending wait with operation_aborted. The is_open test also
      // catches a close that came after the accept had finished but before the loop went on.
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        auto step = after_failed_accept(backoff, ec);
        if (step.log) log_line("coach", *step.log);
        // Without the pause, an error that persists, such as running out of file descriptors,
        // would make this loop spin.
        if (step.wait.count() > 0) {
          net::steady_timer pause(acceptor.get_executor(), step.wait);
          co_await pause.async_wait(use_tuple);
        }
        continue;
      }
      if (auto line = backoff.accepted()) log_line("coach", *line);
      // Taken before the call, because the order in which arguments are evaluated is not fixed and
      // the socket might be moved away first.
      auto executor = socket.get_executor();
      net::co_spawn(executor, self->session(std::move(socket)), net::detached);
    }
  }
};

// Opens no socket; connections are accepted once listen() has succeeded.
CoachServer::CoachServer(net::io_context& io, CoachConfig config)
    : state_(std::make_shared<State>(io, std::move(config))) {}

CoachServer::~CoachServer() { stop(); }

// A descriptor of 0 or above is adopted as the listener; a negative one means opening the
// configured host and port. On failure no accept loop is started, and the error goes back to the
// caller.
Expected<unsigned short> CoachServer::listen() {
  const auto& config = state_->config;
  auto port = config.listen_fd >= 0 ? adopt_listener(state_->acceptor, config.listen_fd)
                                    : open_listener(state_->acceptor, config.host, config.port);
  if (!port) return port;
  net::co_spawn(state_->acceptor.get_executor(), state_->accept_loop(), net::detached);
  return port;
}

// Returns before the acceptor is closed: the close runs on its executor, and the captured pointer
// keeps State alive until then. It ends accepting but does not close open connections. Closing
// twice does no harm, so the destructor can follow an explicit stop.
void CoachServer::stop() {
  net::post(state_->acceptor.get_executor(), [s = state_] {
    boost::system::error_code ignored;
    s->acceptor.close(ignored);
  });
}

}  // namespace vocaro::services
