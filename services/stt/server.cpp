#include "stt/server.hpp"

#include "common/listen.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <variant>

#include "common/jwt.hpp"
#include "common/settings.hpp"
#include "common/speech_token.hpp"
#include "common/supervised.hpp"
#include "core/json.hpp"
#include "stt/fair_share.hpp"
#include "stt/transcriber.hpp"

namespace vocaro::services {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using net::ip::tcp;

namespace {

// Errors come back as the first element of a tuple, so a dropped connection is an ordinary branch
// and not an exception inside a coroutine.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Travels in the same queue as the text messages, so results queued earlier are sent before the
// connection closes.
struct Close {
  websocket::close_code code;
  std::string reason;
};
using Outgoing = std::variant<std::string, Close>;

// Work for a connection's decoding thread.
struct Job {
  enum class Kind { Audio, Finalize, CloseStream } kind;
  std::string audio;
  std::size_t dropped_before = 0;  // bytes of older audio dropped unheard just before this piece
};

Expected<ListenOptions> listen_options(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return fail("bad request target");
  ListenOptions o;
  auto number = [](std::string_view v, int& out) {
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc{} && p == v.data() + v.size() && out >= 0;
  };
  for (auto param : url->params()) {
    const std::string& key = param.key;
    const std::string& value = param.value;
    if (key == "encoding" && value != "linear16") return fail("encoding " + value + " is not supported; use linear16");
    if (key == "sample_rate" && value != "16000") return fail("sample_rate " + value + " is not supported; use 16000");
    if (key == "channels" && value != "1") return fail("channels " + value + " is not supported; use 1");
    if (key == "tag" && value == "prospect") o.source = AudioSource::telephone;
    if (key == "interim_results") o.interim_results = value == "true";
    if (key == "vad_events") o.vad_events = value == "true";
    if (key == "utterance_end_ms" && !number(value, o.utterance_end_ms))
      return fail("utterance_end_ms must be a number");
    if (key == "endpointing") {
      if (value == "false") {
        o.endpointing_ms = 1000;
      } else if (!number(value, o.endpointing_ms)) {
        return fail("endpointing must be a number of milliseconds or false");
      }
    }
  }
  // The voice detector cannot end an utterance on less than 100 ms of silence.
  o.endpointing_ms = std::clamp(o.endpointing_ms, 100, 3000);
  return o;
}

}  // namespace

struct SpeechServer::State : std::enable_shared_from_this<State> {
  net::io_context& io;
  SpeechServerConfig config;
  tcp::acceptor acceptor;
  std::unique_ptr<RecognizerPool> pool;
  std::mutex workers_mutex;
  std::condition_variable workers_done;
  int workers = 0;
  std::atomic<bool> stopping{false};
  // One entry per connection whose decoding thread is running; removed when it ends.
  std::map<std::uint64_t, std::function<void()>> wake_workers;  // under workers_mutex
  std::uint64_t next_worker = 0;                                // under workers_mutex
  std::atomic<std::uint64_t> audio_received{0};
  std::atomic<std::uint64_t> audio_dropped{0};
  FairShare share;
  net::steady_timer idle_sweep;

  // Who may connect: decoders leased and connections per token.
  std::mutex admission_mutex;
  int decoders_leased = 0;                                    // under admission_mutex
  std::map<std::string, int, std::less<>> token_connections;  // under admission_mutex

  State(net::io_context& io_, SpeechServerConfig config_)
      : io(io_),
        config(std::move(config_)),
        acceptor(io_),
        share(config.decode_slots > 0 ? static_cast<std::size_t>(config.decode_slots)
                                      : std::max(1U, std::thread::hardware_concurrency())),
        idle_sweep(net::make_strand(io_)) {
    if (!config.make_recognizer) {
      pool = std::make_unique<RecognizerPool>(config.model);
      config.make_recognizer = [p = pool.get()](AudioSource source) { return p->acquire(source); };
    }
  }

  // A connection's claim on the server: one of its token's connections and, once granted, a decoder.
  // Released when the connection is gone, after its decoder went back to the pool.
  struct Admission {
    std::shared_ptr<State> server;
    std::string token;
    bool decoder = false;
    ~Admission() {
      std::lock_guard lock(server->admission_mutex);
      if (decoder) --server->decoders_leased;
      if (auto it = server->token_connections.find(token); it != server->token_connections.end() && --it->second <= 0)
        server->token_connections.erase(it);
    }
  };

  std::shared_ptr<Admission> admit_token(const std::string& token) {
    std::lock_guard lock(admission_mutex);
    int& open = token_connections[token];
    if (open >= config.max_connections_per_token) {
      if (open == 0) token_connections.erase(token);
      return nullptr;
    }
    ++open;
    auto admission = std::make_shared<Admission>();
    admission->server = shared_from_this();
    admission->token = token;
    return admission;
  }

  bool lease_decoder(Admission& admission) {
    std::lock_guard lock(admission_mutex);
    if (decoders_leased >= config.max_decoders) return false;
    ++decoders_leased;
    admission.decoder = true;
    return true;
  }

  // Frees the pool's decoders idle past the limit, checking a few times per limit.
  net::awaitable<void> sweep_idle_decoders() {
    auto self = shared_from_this();
    const auto every = std::max<std::chrono::milliseconds>(config.decoder_idle / 4, std::chrono::milliseconds(100));
    while (!stopping) {
      idle_sweep.expires_after(every);
      auto [ec] = co_await idle_sweep.async_wait(use_tuple);
      if (ec || stopping) break;
      if (std::size_t freed = pool->free_idle(config.decoder_idle); freed > 0) {
        log_line("stt", "freed " + std::to_string(freed) + " idle decoder" + (freed == 1 ? "" : "s") + " (" +
                            std::to_string(pool->live()) + " left)");
      }
    }
  }

  struct Connection : std::enable_shared_from_this<Connection> {
    std::shared_ptr<State> server;
    websocket::stream<beast::tcp_stream> ws;
    ListenOptions options;
    std::string id;
    std::shared_ptr<Admission> admission;
    const std::chrono::steady_clock::time_point connected = std::chrono::steady_clock::now();

    // Network side, touched only on the connection's strand.
    std::deque<Outgoing> outgoing;
    // Used as a condition variable for the strand: it is set to never expire, and cancelling it
    // wakes the writer.
    net::steady_timer wake_writer;
    net::steady_timer idle_timer;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    bool closing = false;       // a close is queued; nothing else is accepted
    bool stream_ended = false;  // CloseStream received: the client owes nothing more
    bool done = false;

    // Decoding side.
    std::mutex jobs_mutex;
    std::condition_variable jobs_ready;
    std::deque<Job> jobs;
    bool jobs_closed = false;
    std::size_t pending_bytes = 0;  // audio in `jobs`
    bool behind = false;            // in an episode of dropping audio; one log line each

    Connection(std::shared_ptr<State> s, websocket::stream<beast::tcp_stream> w, ListenOptions o, std::string id_,
               std::shared_ptr<Admission> a)
        : server(std::move(s)),
          ws(std::move(w)),
          options(std::move(o)),
          id(std::move(id_)),
          admission(std::move(a)),
          wake_writer(ws.get_executor()),
          idle_timer(ws.get_executor()) {}

    // For example, a limit of 5000 ms allows 5000 * 32 = 160000 bytes of waiting audio.
    std::size_t max_pending_bytes() const {
      return static_cast<std::size_t>(server->config.max_pending.count()) * 32;  // 16 kHz, 2 bytes a sample
    }

    // Queues work for the decoding thread without waiting for it; too much audio is dropped
    // instead of holding up the reader. CloseStream shuts the queue behind itself, so later jobs
    // are ignored while those ahead of it are still decoded.
    void push_job(Job job) {
      std::lock_guard lock(jobs_mutex);
      if (jobs_closed) return;
      if (job.kind == Job::Kind::CloseStream) jobs_closed = true;
      if (job.kind == Job::Kind::Audio) {
        server->audio_received += job.audio.size();
        pending_bytes += job.audio.size();
        jobs.push_back(std::move(job));
        // Runs after the new piece is queued, so that an older piece has a successor to carry its
        // dropped bytes.
        drop_oldest_audio();
      } else {
        jobs.push_back(std::move(job));
      }
      jobs_ready.notify_one();
    }

    // Under jobs_mutex. Drops the oldest pieces of audio beyond the cap; the next piece kept carries how
    // much went before it, so the transcriber's clock stays true.
    void drop_oldest_audio() {
      const std::size_t cap = max_pending_bytes();
      std::size_t dropped = 0;
      for (auto it = jobs.begin(); pending_bytes > cap && it != jobs.end();) {
        auto next = std::next(it);
        if (it->kind != Job::Kind::Audio || next == jobs.end()) {
          it = next;
          continue;
        }
        auto heir = std::find_if(next, jobs.end(), [](const Job& j) { return j.kind == Job::Kind::Audio; });
        if (heir == jobs.end()) break;  // never the newest piece
        heir->dropped_before += it->dropped_before + it->audio.size();
        pending_bytes -= it->audio.size();
        dropped += it->audio.size();
        it = jobs.erase(it);
      }
      if (dropped == 0) return;
      server->audio_dropped += dropped;
      if (!behind) {
        behind = true;
        log_line("stt", id + " decoding is behind real time: dropping the oldest audio beyond " +
                            std::to_string(server->config.max_pending.count()) + " ms until it catches up");
      }
    }
    void end_jobs() {
      std::lock_guard lock(jobs_mutex);
      jobs_closed = true;
      jobs_ready.notify_one();
    }
    // The client has gone without CloseStream: nobody will read what its queued audio decodes to.
    void drop_jobs() {
      std::lock_guard lock(jobs_mutex);
      jobs_closed = true;
      jobs.clear();
      pending_bytes = 0;
      jobs_ready.notify_one();
    }

    // Strand only.
    void send(Outgoing message) {
      // Nothing may follow a close, so results that arrive late from the decoding thread are
      // discarded here.
      if (closing || done) return;
      if (std::holds_alternative<Close>(message)) closing = true;
      outgoing.push_back(std::move(message));
      wake_writer.cancel();
    }

    // From the decoding thread: hand results to the strand.
    void deliver(std::vector<std::string> messages, std::optional<Close> then_close = std::nullopt) {
      if (messages.empty() && !then_close) return;
      // Messages and close go in one handler, which keeps their order. The captured shared pointer
      // keeps the connection alive until it has run.
      net::post(ws.get_executor(), [self = shared_from_this(), messages = std::move(messages), then_close]() mutable {
        for (auto& m : messages) self->send(std::move(m));
        if (then_close) self->send(*then_close);
      });
    }

    void decode_loop() {
      auto recognizer = server->config.make_recognizer(options.source);
      if (!recognizer) {
        log_line("stt", id + " " + recognizer.error());
        deliver({}, Close{websocket::close_code::internal_error, "recognizer unavailable"});
        return;
      }
      Transcriber transcriber(std::move(*recognizer), options);
      // Every call into the recogniser runs in a fair turn at the cores: how far this stream runs ahead of
      // real time decides who goes first. A turn covers up to kTurnBytes of audio, however many pieces it
      // came in, and ends early when nothing is queued, as no turn is held while waiting for audio.
      constexpr std::size_t kTurnBytes = 3200;  // 0.1 s
      std::unique_ptr<DecodeTurn> held;
      std::size_t turn_bytes = 0;
      auto in_turn = [&](std::size_t cost) {
        if (!held || turn_bytes >= kTurnBytes) {
          const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count();
          const double lead = transcriber.audio_seconds() - since;
          if (held) {
            held->renew(lead);
          } else {
            held = std::make_unique<DecodeTurn>(server->share, lead);
          }
          turn_bytes = 0;
        }
        turn_bytes += cost;
      };
      std::chrono::steady_clock::duration busy{};  // time spent decoding, for the real-time factor
      double skipped_seconds = 0;
      // Gaps are told to the client where they fall in the results: the first of an episode at once, later
      // ones gathered into at most one warning a second of stream time, so a decoder that keeps losing
      // ground does not flood the client.
      constexpr double kWarnEverySeconds = 1.0;
      struct {
        double start = 0, duration = 0;
        std::optional<double> last_sent;  // stream time of the last warning
      } gap;
      auto send_gap = [&] {
        if (gap.duration <= 0) return;
        deliver({Transcriber::dropped_warning(gap.start, gap.duration)});
        gap.last_sent = transcriber.audio_seconds();
        gap.duration = 0;
      };
      // A long call also reports its real-time factor every minute of audio, not only at the end.
      std::chrono::steady_clock::duration window_busy{};
      double window_start = 0;
      for (;;) {
        Job job;
        {
          std::unique_lock lock(jobs_mutex);
          if (jobs.empty() && held) {
            lock.unlock();
            held.reset();
            lock.lock();
          }
          jobs_ready.wait(lock, [&] { return !jobs.empty() || jobs_closed || server->stopping; });
          if (server->stopping || jobs.empty()) break;
          job = std::move(jobs.front());
          jobs.pop_front();
          if (job.kind == Job::Kind::Audio) pending_bytes -= job.audio.size();
          // The episode ends once the backlog is down to half the cap.
          if (behind && pending_bytes <= max_pending_bytes() / 2) behind = false;
        }
        if (job.kind == Job::Kind::Audio) {
          auto started = std::chrono::steady_clock::now();
          if (job.dropped_before > 0) {
            const double seconds = static_cast<double>(job.dropped_before) / 32000.0;
            skipped_seconds += seconds;
            in_turn(kTurnBytes / 2);  // ending an utterance costs about as much as decoding some audio
            if (gap.duration == 0) gap.start = transcriber.audio_seconds();
            deliver(transcriber.skip(job.dropped_before));
            gap.duration += seconds;
            if (!gap.last_sent || transcriber.audio_seconds() - *gap.last_sent >= kWarnEverySeconds) send_gap();
          }
          for (std::size_t at = 0; at < job.audio.size() && !server->stopping;) {
            in_turn(0);
            const std::size_t n = std::min(job.audio.size() - at, kTurnBytes - turn_bytes);
            turn_bytes += n;
            deliver(transcriber.feed(std::string_view(job.audio).substr(at, n)));
            at += n;
          }
          const auto spent = std::chrono::steady_clock::now() - started;
          busy += spent;
          window_busy += spent;
          const double heard_so_far = transcriber.audio_seconds() - skipped_seconds;
          if (const double window = heard_so_far - window_start; window >= 60.0) {
            char line[96];
            std::snprintf(line, sizeof line, " real-time factor %.2f over the last %.0f s of audio",
                          std::chrono::duration<double>(window_busy).count() / window, window);
            log_line("stt", id + line);
            window_start = heard_so_far;
            window_busy = {};
          }
        } else if (job.kind == Job::Kind::Finalize) {
          in_turn(kTurnBytes / 2);
          deliver(transcriber.flush(true));
        } else {
          in_turn(kTurnBytes / 2);
          auto last = transcriber.flush(false);
          send_gap();
          last.push_back(transcriber.metadata());
          deliver(std::move(last), Close{websocket::close_code::normal, ""});
          break;
        }
      }
      held.reset();
      const double heard = transcriber.audio_seconds() - skipped_seconds;
      const double spent = std::chrono::duration<double>(busy).count();
      char line[160];
      std::snprintf(line, sizeof line, " decoded %.1f s of audio in %.1f s (real-time factor %.2f); dropped %.1f s",
                    heard, spent, heard > 0 ? spent / heard : 0.0, skipped_seconds);
      log_line("stt", id + line);
    }

    // The one coroutine that writes messages and the close frame, since a WebSocket stream allows
    // a single write at a time.
    net::awaitable<void> writer() {
      auto self = shared_from_this();
      while (!done) {
        if (outgoing.empty()) {
          // No wake-up is lost between the test and the wait, because send() runs on the same
          // strand and cannot come in between.
          wake_writer.expires_at(std::chrono::steady_clock::time_point::max());
          co_await wake_writer.async_wait(use_tuple);
          continue;
        }
        // Moved out of the queue so the text stays valid during the write, while send() may add to
        // the deque.
        Outgoing next = std::move(outgoing.front());
        outgoing.pop_front();
        if (auto* text = std::get_if<std::string>(&next)) {
          ws.text(true);
          auto [ec, n] = co_await ws.async_write(net::buffer(*text), use_tuple);
          if (ec) break;
        } else {
          auto& close = std::get<Close>(next);
          co_await ws.async_close(websocket::close_reason(close.code, close.reason), use_tuple);
          break;
        }
      }
    }

    // Closes the connection when the client goes quiet. Activity just moves last_activity and
    // leaves the timer alone: with a 10 s limit and audio at 4 s, the timer fires at 10 s, finds
    // the deadline at 14 s and sleeps again.
    net::awaitable<void> watchdog() {
      auto self = shared_from_this();
      const auto limit = server->config.idle_timeout;
      while (!done && !closing && !stream_ended) {
        idle_timer.expires_at(last_activity + limit);
        co_await idle_timer.async_wait(use_tuple);
        // After CloseStream the last results may take a while to decode; that is not the client idling.
        if (done || closing || stream_ended) break;
        if (std::chrono::steady_clock::now() >= last_activity + limit) {
          log_line("stt", id + " closed: no audio or KeepAlive for " + std::to_string(limit.count()) + " ms");
          // Shuts the queue first, so no more audio is taken for a client that is being closed.
          end_jobs();
          send(Close{websocket::close_code::internal_error,
                     "NET-0001: no audio data or text message received within the timeout window"});
        }
      }
    }

    net::awaitable<void> reader() {
      beast::flat_buffer buffer;
      // A client may send a recording ahead of real time up to this much; beyond it, its audio is read at
      // real time, so its socket fills and it waits, instead of taking the network threads (and the
      // machine's cores) from the live streams.
      constexpr auto kReadAhead = std::chrono::seconds(12);
      std::uint64_t audio_in = 0;
      net::steady_timer pace(ws.get_executor());
      for (;;) {
        auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
        if (ec) break;
        std::string data = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (closing) continue;
        if (!ws.got_text()) {
          last_activity = std::chrono::steady_clock::now();
          audio_in += data.size();
          push_job({Job::Kind::Audio, std::move(data)});
          const auto due = connected + std::chrono::microseconds(audio_in * 1000000 / 32000) - kReadAhead;
          if (due > std::chrono::steady_clock::now()) {
            pace.expires_at(due);
            co_await pace.async_wait(use_tuple);
          }
          continue;
        }
        Json msg = Json::parse(data, nullptr, false);
        std::string type =
            msg.is_object() && msg.contains("type") && msg["type"].is_string() ? msg["type"].get<std::string>() : "";
        if (type == "KeepAlive") {
          last_activity = std::chrono::steady_clock::now();
        } else if (type == "CloseStream") {
          stream_ended = true;
          idle_timer.cancel();
          push_job({Job::Kind::CloseStream, {}});
        } else if (type == "Finalize") {
          last_activity = std::chrono::steady_clock::now();
          push_job({Job::Kind::Finalize, {}});
        }
        // Other text is ignored, as it cannot change the audio already received.
      }
    }

    net::awaitable<void> run() {
      auto self = shared_from_this();
      std::uint64_t worker = 0;
      {
        std::lock_guard lock(server->workers_mutex);
        ++server->workers;
        worker = server->next_worker++;
        server->wake_workers.emplace(worker, [weak = weak_from_this()] {
          if (auto c = weak.lock()) c->end_jobs();
        });
      }
      // The server outlives its decoding threads (its destructor waits for them), so the thread keeps a
      // plain pointer; the connection itself is released on its strand, where its socket lives. The
      // thread lets go of the strand before the count falls: at zero the io_context may be destroyed.
      std::thread([self, worker, server_state = server.get()]() mutable {
        self->decode_loop();
        {
          auto executor = self->ws.get_executor();
          net::post(executor, [last = std::move(self)] {});
        }
        std::lock_guard lock(server_state->workers_mutex);
        server_state->wake_workers.erase(worker);
        if (--server_state->workers == 0) server_state->workers_done.notify_all();
      }).detach();
      net::co_spawn(ws.get_executor(), writer(), net::detached);
      net::co_spawn(ws.get_executor(), watchdog(), net::detached);
      co_await reader();
      done = true;
      if (stream_ended) {
        end_jobs();
      } else {
        drop_jobs();
      }
      wake_writer.cancel();
      idle_timer.cancel();
      log_line("stt", id + " connection closed");
    }
  };

  // Answers a refused request over plain HTTP and asks for the connection to end. The reference
  // parameters stay valid because the callers await it directly.
  net::awaitable<void> refuse(beast::tcp_stream& stream, const http::request<http::empty_body>& req,
                              http::status status, const std::string& code, const std::string& message) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set("dg-error", message);
    res.body() = OrderedJson{{"err_code", code}, {"err_msg", message}}.dump();
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, use_tuple);
  }

  net::awaitable<void> session(tcp::socket socket) {
    auto self = shared_from_this();
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    stream.expires_after(std::chrono::seconds(10));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec == http::error::header_limit) {
      http::request<http::empty_body> head;
      head.version(11);
      co_await refuse(stream, head, http::status::request_header_fields_too_large, "Bad Request",
                      "Request header larger than 8192 bytes.");
      co_return;
    }
    if (ec) co_return;
    auto req = parser.release();
    std::string_view target = req.target();
    if (!config.launch_key.empty() && target == "/v1/health") {
      auto key = req.find(kLaunchKeyHeader);
      const bool known = key != req.end() && launch_key_matches(key->value(), config.launch_key);
      co_await refuse(stream, req, known ? http::status::ok : http::status::unauthorized, known ? "OK" : "INVALID_AUTH",
                      known ? "Serving." : "Invalid credentials.");
      co_return;
    }
    if (target.substr(0, target.find('?')) != "/v1/listen") {
      co_await refuse(stream, req, http::status::not_found, "NOT_FOUND", "Unknown path.");
      co_return;
    }
    std::string_view auth = req[http::field::authorization];
    std::string_view token = auth.starts_with("Bearer ")  ? auth.substr(7)
                             : auth.starts_with("Token ") ? auth.substr(6)
                                                          : "";
    if (auto checked = check_speech_token(token, config.secret); !checked) {
      log_line("stt", "refused a connection: " + checked.error());
      co_await refuse(stream, req, http::status::unauthorized, "INVALID_AUTH", "Invalid credentials.");
      co_return;
    }
    auto options = listen_options(target);
    if (!options) {
      co_await refuse(stream, req, http::status::bad_request, "Bad Request", options.error());
      co_return;
    }
    if (!websocket::is_upgrade(req)) {
      co_await refuse(stream, req, http::status::upgrade_required, "Bad Request", "Expected a WebSocket upgrade.");
      co_return;
    }
    auto admission = admit_token(std::string(token));
    if (!admission) {
      log_line("stt", "refused a connection: " + std::to_string(config.max_connections_per_token) +
                          " connections are open with its token");
      co_await refuse(stream, req, http::status::too_many_requests, "TOO_MANY_REQUESTS",
                      "Too many requests. Please try again later");
      co_return;
    }
    // Every decoder busy: wait a little for one to free (a stream reconnecting overlaps its old one).
    const auto give_up = std::chrono::steady_clock::now() + config.decoder_wait;
    while (!lease_decoder(*admission)) {
      if (std::chrono::steady_clock::now() >= give_up || stopping) {
        log_line("stt", "refused a connection: all " + std::to_string(config.max_decoders) + " decoders busy for " +
                            std::to_string(config.decoder_wait.count()) + " ms");
        co_await refuse(stream, req, http::status::too_many_requests, "TOO_MANY_REQUESTS",
                        "Too many requests. Please try again later");
        co_return;
      }
      net::steady_timer pause(stream.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
    }
    std::string id =
        random_hex(4) + "-" + random_hex(2) + "-" + random_hex(2) + "-" + random_hex(2) + "-" + random_hex(6);
    options->request_id = id;
    stream.expires_never();
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.set_option(websocket::stream_base::decorator([id](websocket::response_type& res) {
      res.set("dg-request-id", id);
      res.set(http::field::server, "vocaro-stt");
    }));
    ws.read_message_max(1 << 20);
    auto [aec] = co_await ws.async_accept(req, use_tuple);
    if (aec) co_return;
    log_line("stt", id + " connected (interim " + (options->interim_results ? "on" : "off") + ", endpointing " +
                        std::to_string(options->endpointing_ms) + " ms, utterance end " +
                        std::to_string(options->utterance_end_ms) + " ms)");
    auto connection = std::make_shared<Connection>(self, std::move(ws), std::move(*options), id, std::move(admission));
    co_await connection->run();
  }

  net::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    AcceptBackoff backoff;
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(io), use_tuple);
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        auto step = after_failed_accept(backoff, ec);
        if (step.log) log_line("stt", *step.log);
        if (step.wait.count() > 0) {
          net::steady_timer pause(acceptor.get_executor(), step.wait);
          co_await pause.async_wait(use_tuple);
        }
        continue;
      }
      if (auto line = backoff.accepted()) log_line("stt", *line);
      auto executor = socket.get_executor();
      net::co_spawn(executor, session(std::move(socket)), net::detached);
    }
  }
};

SpeechServer::SpeechServer(net::io_context& io, SpeechServerConfig config)
    : state_(std::make_shared<State>(io, std::move(config))) {}

// Blocks until the decoding threads have finished, including a job or model load in progress.
SpeechServer::~SpeechServer() {
  stop();
  std::unique_lock lock(state_->workers_mutex);
  state_->workers_done.wait(lock, [&] { return state_->workers == 0; });
}

Expected<unsigned short> SpeechServer::listen() {
  const auto& config = state_->config;
  auto port = config.listen_fd >= 0 ? adopt_listener(state_->acceptor, config.listen_fd)
                                    : open_listener(state_->acceptor, config.host, config.port);
  if (!port) return port;
  net::co_spawn(state_->acceptor.get_executor(), state_->accept_loop(), net::detached);
  if (state_->pool) net::co_spawn(state_->idle_sweep.get_executor(), state_->sweep_idle_decoders(), net::detached);
  return port;
}

Status SpeechServer::warm_up() {
  // Loaded (and run through silence by the pool) now, then given back to the pool for the first call.
  auto recognizer = state_->config.make_recognizer(AudioSource::microphone);
  if (!recognizer) return fail(recognizer.error());
  return ok_status();
}

SpeechServer::Stats SpeechServer::stats() const {
  Stats out;
  {
    std::lock_guard lock(state_->workers_mutex);
    out.decoding_connections = state_->wake_workers.size();
  }
  out.live_decoders = state_->pool ? state_->pool->live() : 0;
  out.audio_bytes_received = state_->audio_received;
  out.audio_bytes_dropped = state_->audio_dropped;
  return out;
}

void SpeechServer::stop() {
  state_->stopping = true;
  net::post(state_->acceptor.get_executor(), [s = state_] {
    boost::system::error_code ignored;
    s->acceptor.close(ignored);
  });
  net::post(state_->idle_sweep.get_executor(), [s = state_] { s->idle_sweep.cancel(); });
  // Wake every decoding thread so it sees the stop.
  std::lock_guard lock(state_->workers_mutex);
  for (auto& [worker, wake] : state_->wake_workers) wake();
}

}  // namespace vocaro::services
