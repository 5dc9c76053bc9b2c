// Figures for docs/benchmarks/services.md: the built-in coach's time to first byte and to the cue
// marker under concurrent requests, and vocaro-stt's real-time factor and end-of-speech latency.
// Usage: vocaro-services-bench [coach|stt|all]

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "coach/playbook.hpp"
#include "coach/server.hpp"
#include "coach/tests/http_test_client.hpp"
#include "common/jwt.hpp"
#include "stt/recognizer.hpp"
#include "stt/server.hpp"
#include "stt/tests/spoken_audio.hpp"
#include "stt/transcriber.hpp"

namespace {

using namespace vocaro::services;
using testing::silence;
using testing::spoken;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the samples by value, so sorting leaves the caller's vector as it was. Needs at least one
// sample: with none, size() - 1 wraps round and back() has nothing to return.
void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    // The rank is q times the count, rounded down and held inside the vector: of 200 samples, p95
    // is index 190, the 191st smallest; of 3, it is index 2, the same as the maximum.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  std::printf("%-44s n=%-4zu p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", what, v.size(), at(0.5), at(0.95), v.back());
}

// Ten rounds of 20 simultaneous requests go over loopback to a coach server run in this process.
// Each client thread clocks its own reply and adds its figures to the shared vectors under one
// lock.
void bench_coach() {
  net::io_context io;
  CoachConfig config;
  // Port 0 lets the system pick a free port; the clients then use the one listen() returns.
  config.port = 0;
  config.local_speech.secret = "bench";
  config.rate_per_minute = 0;  // 200 requests from one address in a few seconds: not what the rate is for
  CoachServer server(io, config);
  unsigned short port = *server.listen();
  // Keeps io.run() from returning while the server has nothing pending, so the threads below stay
  // available until the guard is reset.
  auto guard = net::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  const std::string body =
      R"({"profile":{"firstName":"Maya","businessName":"Brightline Solar","offer":{"productType":"Solar installs","pricePoint":"$12,000"},)"
      R"("target":{"industry":"homeowners"}},"transcript":[{"speaker":"user","text":"Hi, this is Maya from Brightline Solar."},)"
      R"({"speaker":"prospect","text":"Honestly we already use SunPower and it's too expensive to switch."}]})";
  std::vector<double> first_byte, marker;
  int refused = 0;
  // Guards first_byte, marker and refused, which all 20 client threads of a round write to.
  std::mutex m;
  for (int round = 0; round < 10; ++round) {
    std::vector<std::future<void>> running;
    for (int i = 0; i < 20; ++i) {
      // The async policy gives each request its own thread at once; the default policy may defer a
      // task until get(), which would send the requests one after another.
      running.push_back(std::async(std::launch::async, [&] {
        // The clock starts before post() is called, so whatever post() does ahead of the first
        // piece is part of the figure, unlike first_byte_of, which starts it once connected.
        auto start = Clock::now();
        std::optional<double> first, cue;
        std::string seen;
        auto reply = testing::post(port, "/v1/coach", body, {}, [&](const std::string& piece) {
          if (!first) first = ms(Clock::now() - start);
          seen += piece;
          // The marker may be split between two pieces, so the search runs over all the text so
          // far and not over the latest piece alone.
          if (!cue && seen.find("<<<CUE>>>") != std::string::npos) cue = ms(Clock::now() - start);
          return true;
        });
        // Taken only after the reply has ended and both times are fixed, so waiting for the lock
        // adds nothing to the figures.
        std::lock_guard lock(m);
        if (reply.status != 200) {
          ++refused;
          return;
        }
        if (first) first_byte.push_back(*first);
        if (cue) marker.push_back(*cue);
      }));
    }
    // Waits for the whole round before the next begins, so no more than 20 requests are in flight.
    // It also keeps alive the locals that the tasks hold by reference, and rethrows what a task
    // threw.
    for (auto& r : running) r.get();
  }
  if (refused > 0) std::printf("coach built-in, 20 concurrent: %d requests refused\n", refused);
  if (!first_byte.empty()) report("coach built-in, 20 concurrent: first byte", first_byte);
  if (!marker.empty()) report("coach built-in, 20 concurrent: marker", marker);
  // The threads must be joined before io and server go out of scope, since they run handlers on
  // both, and destroying a joinable std::thread ends the program. io.stop() makes run() return
  // even if handlers are still waiting.
  server.stop();
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

// One coaching request as the app makes it, timed from the moment the connection is ready and the request
// is about to be written to the first byte of the line's body. A refused or failed request counts as lost.
std::optional<double> first_byte_of(unsigned short port, const std::string& body) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  // Never run: the calls on this stream are blocking ones, so the context only has to exist.
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, "/v1/coach", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  // Connecting and building the request are already done, so the time covers the write, the
  // server's work and the read up to the first body byte.
  const auto start = Clock::now();
  http::write(stream, req);
  beast::flat_buffer buffer;
  // A buffer_body parser hands the body over as it arrives, which is what makes the first byte
  // visible; reading into a string body in one call would return only at the end.
  http::response_parser<http::buffer_body> parser;
  http::read_header(stream, buffer, parser);
  if (parser.get().result() != http::status::ok) return std::nullopt;
  std::optional<double> first;
  std::string seen;
  char chunk[4096];
  while (!parser.is_done()) {
    // The parser writes into chunk and lowers size to the space left, so both fields are set again
    // before each read.
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    beast::error_code ec;
    http::read_some(stream, buffer, parser, ec);
    // need_buffer only says that chunk is full while more body remains; the next pass offers it
    // afresh.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return std::nullopt;
    // Full size less the space left: with 4000 of 4096 bytes still free, 96 arrived. A read can
    // also bring no body bytes, hence the test for got > 0 below.
    const std::size_t got = sizeof chunk - parser.get().body().size;
    if (got > 0 && !first) first = ms(Clock::now() - start);
    seen.append(chunk, got);
  }
  // A reply that ended without the cue marker is incomplete, so its time is not used even though a
  // first byte came.
  if (seen.find("<<<CUE>>>") == std::string::npos) return std::nullopt;
  return first;
}

// Picks the same rank as report() does, so the ratios printed from it agree with the p95 columns.
// It too needs at least one sample.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(v.size())))];
}

// A long call (300 turns) against a short one (2 turns), one request at a time so the figure is the coach's
// own work, through the real server on loopback. The two alternate, so a busy machine weighs on both alike.
void bench_coach_long_call() {
  net::io_context io;
  CoachConfig config;
  config.port = 0;
  config.local_speech.secret = "bench";
  config.rate_per_minute = 0;  // one client asks far faster than the app would
  CoachServer server(io, config);
  unsigned short port = *server.listen();
  auto guard = net::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  const char* script[][2] = {
      {"user", "Hi, this is Maya from Brightline Solar. Do you have thirty seconds?"},
      {"prospect", "Sure, go ahead, but I'm pretty busy today."},
      {"user", "How are you handling your power bill today?"},
      {"prospect", "We just pay it, honestly it keeps going up every year and that's frustrating."},
      {"user", "We help homeowners cut that with rooftop solar installs."},
      {"prospect", "We already have a guy who looked at solar for us, and it sounded way too expensive."},
      {"user", "Totally fair. If it paid for itself quickly, would price still be the sticking point?"},
      {"prospect", "I'd have to run it by my wife first, it's not my decision alone."},
      {"user", "Would it make sense to set up a quick call with your wife and you together?"},
      {"prospect", "Maybe next month. How much does it cost anyway?"},
  };
  auto body_with = [&](std::size_t turns) {
    vocaro::Json t = vocaro::Json::array();
    // The ten lines repeat in order: 2 turns are the first pair, 300 turns are the script thirty
    // times over. The 10 must match the number of rows in script.
    for (std::size_t i = 0; i < turns; ++i) t.push_back({{"speaker", script[i % 10][0]}, {"text", script[i % 10][1]}});
    vocaro::Json body{{"profile", vocaro::Json::parse(R"({"firstName":"Maya","businessName":"Brightline Solar",
      "offer":{"productType":"Solar installs","pricePoint":"$12,000"},"target":{"industry":"homeowners"},
      "experienceLevel":"beginner","challenges":["Price objections","Gatekeepers"],"goals":"A booked site visit",
      "tone":"friendly and relaxed","notes":""})")},
                      {"transcript", t}};
    return body.dump();
  };
  // Built once and sent unchanged every time, so after the warm-up no request holds a turn that
  // the server has not been sent before.
  const std::string short_body = body_with(2), long_body = body_with(300);
  for (int i = 0; i < 20; ++i) (void)first_byte_of(port, i % 2 ? long_body : short_body);  // warm-up
  std::vector<double> short_call, long_call;
  int lost = 0;
  for (int i = 0; i < 400; ++i) {
    // Even passes send the short call and odd ones the long, which gives 200 samples each when
    // none is lost.
    auto& into = i % 2 ? long_call : short_call;
    if (auto t = first_byte_of(port, i % 2 ? long_body : short_body)) {
      into.push_back(*t);
    } else {
      ++lost;
    }
  }
  std::printf("coach request bodies: 2 turns %zu bytes, 300 turns %zu bytes; %d requests lost\n", short_body.size(),
              long_body.size(), lost);
  // Both must hold samples, as the ratio takes a p95 from each.
  if (!short_call.empty() && !long_call.empty()) {
    report("coach built-in, 2-turn call: first byte", short_call);
    report("coach built-in, 300-turn call: first byte", long_call);
    std::printf("300-turn / 2-turn first byte at p95: %.2f\n", p95(long_call) / p95(short_call));
  }

  // The engine alone, without the network: reading the call and choosing the line.
  auto engine_time = [](const std::string& body) {
    // Parsed once, outside the loop, so these samples cover only read_call and coach_line;
    // cpu_time below parses again on each pass.
    auto parsed = parse_coach_request(vocaro::Json::parse(body));
    std::vector<double> v;
    for (int i = 0; i < 200; ++i) {
      auto start = Clock::now();
      CallReading r = read_call(*parsed);
      std::string line = coach_line(*parsed, r, Playbook::builtin());
      v.push_back(ms(Clock::now() - start));
      if (line.empty()) std::printf("empty line\n");
    }
    return v;
  };
  auto engine_short = engine_time(short_body), engine_long = engine_time(long_body);
  // The same work as the server does for one request (parse the body, read the call, choose the line) in
  // this thread's CPU time, which a busy machine's waits for a core do not inflate.
  auto cpu_time = [](const std::string& body) {
    std::vector<double> v;
    for (int i = 0; i < 200; ++i) {
      timespec a{}, b{};
      // This clock counts the calling thread alone, so all the measured work has to stay on this
      // thread.
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
      auto parsed = parse_coach_request(vocaro::Json::parse(body));
      CallReading r = read_call(*parsed);
      std::string line = coach_line(*parsed, r, Playbook::builtin());
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
      // The nanosecond difference may be negative and the seconds make up for it: from 1 s
      // 999,000,000 ns to 2 s 1,000,000 ns is 1000 - 998 = 2 ms.
      v.push_back(static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6);
      if (line.empty()) std::printf("empty line\n");
    }
    return v;
  };
  auto cpu_short = cpu_time(short_body), cpu_long = cpu_time(long_body);
  report("request work, CPU time, 2-turn call", cpu_short);
  report("request work, CPU time, 300-turn call", cpu_long);
  std::printf("request work CPU 300-turn / 2-turn at p95: %.2f\n", p95(cpu_long) / p95(cpu_short));
  report("coach engine alone, 2-turn call", engine_short);
  report("coach engine alone, 300-turn call", engine_long);
  std::printf("engine 300-turn / 2-turn at p95: %.2f\n", p95(engine_long) / p95(engine_short));

  server.stop();
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

// Measures two things: how fast recorded audio decodes when fed without pauses, with one and then
// two streams, and how long after speech ends a final result reaches a WebSocket client that sends
// in real time.
void bench_stt() {
  std::string phrase = spoken(
      "hello, this is Maya from Brightline Solar. I would like to talk about your power bill and the price of solar");
  std::string audio = silence(0.5) + phrase + silence(1.5);
  // 16,000 samples a second of 2 bytes each make 32,000 bytes a second, so the 640-byte pieces
  // used below are 20 ms each.
  double audio_s = static_cast<double>(audio.size()) / 32000.0;
  RecognizerPool pool(PocketsphinxModel{});
  for (int streams : {1, 2}) {
    // Warm decoders first so the model load is not counted.
    std::vector<std::unique_ptr<Recognizer>> warm;
    // Holds them all until clear(), because the runs below hold this many at the same time.
    for (int i = 0; i < streams; ++i) warm.push_back(std::move(pool.acquire()).value());
    warm.clear();
    std::vector<std::future<double>> runs;
    for (int i = 0; i < streams; ++i) {
      runs.push_back(std::async(std::launch::async, [&] {
        ListenOptions o;
        o.interim_results = true;
        o.utterance_end_ms = 1000;
        // The recogniser is acquired before the clock starts, so a wait for one is not counted as
        // decoding.
        Transcriber t(std::move(pool.acquire()).value(), o);
        auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 640) t.feed(std::string_view(audio).substr(at, 640));
        t.flush(false);
        // Elapsed time over audio length: 4 s of audio decoded in 1 s gives 0.25, and anything
        // below 1 keeps up with live speech.
        return std::chrono::duration<double>(Clock::now() - start).count() / audio_s;
      }));
    }
    for (auto& r : runs) std::printf("stt real-time factor, %d stream(s) at once:     %.3f\n", streams, r.get());
  }

  // End of speech → final result, streaming in real time over the WebSocket.
  net::io_context io;
  SpeechServerConfig config;
  config.port = 0;
  config.secret = "bench";
  auto server = std::make_unique<SpeechServer>(io, config);
  unsigned short port = *server->listen();
  auto guard = net::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::vector<double> delays;
  for (int round = 0; round < 3; ++round) {
    net::io_context cio;
    websocket::stream<net::ip::tcp::socket> ws(cio);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Signed with the same string as config.secret, since HS256 uses one key to sign and to check.
    // It is made anew each round and expires after 60 seconds.
    std::string token = jwt_sign_hs256({{"aud", "vocaro-stt"}, {"exp", now + 60}}, "bench");
    // Has to be set before the handshake, because the decorator adds the header to the upgrade
    // request.
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& r) { r.set("Authorization", "Bearer " + token); }));
    ws.handshake("127.0.0.1", "/v1/listen?interim_results=true&utterance_end_ms=1000&endpointing=300");
    std::mutex m;
    std::condition_variable cv;
    std::vector<Clock::time_point> finals;
    // Reads block, so they get their own thread while this one sends audio. The loop ends only
    // when a read fails, as it does once the connection closes.
    std::thread reader([&] {
      for (;;) {
        boost::beast::flat_buffer b;
        boost::beast::error_code ec;
        ws.read(b, ec);
        if (ec) break;
        auto msg = vocaro::Json::parse(boost::beast::buffers_to_string(b.data()));
        if (msg.value("is_final", false)) {
          std::lock_guard lock(m);
          finals.push_back(Clock::now());
          cv.notify_all();
        }
      }
    });
    std::string speech = silence(0.5) + phrase;
    ws.binary(true);
    auto next = Clock::now();
    for (std::size_t at = 0; at < speech.size(); at += 640) {
      ws.write(net::buffer(std::string_view(speech).substr(at, 640)));
      // Each deadline is 20 ms after the last deadline, not after the last write, so delays do not
      // add up: if a write takes 3 ms, the sleep is 17 ms.
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    auto speech_end = Clock::now();
    std::string quiet = silence(0.02);
    // Keep streaming silence in real time, as a live microphone would, until the last words' final.
    Clock::time_point got{};
    // Sends at most 250 pieces of 20 ms, about 5 seconds of silence. A default time_point in got
    // means that no final has come yet.
    for (int i = 0; i < 250 && got == Clock::time_point{}; ++i) {
      ws.write(net::buffer(quiet));
      next += std::chrono::milliseconds(20);
      std::unique_lock lock(m);
      // Serves as both pacing and waiting: it returns at the next 20 ms deadline, or sooner when a
      // final arrives. Finals stamped before speech_end belong to earlier parts of the phrase and
      // do not count.
      cv.wait_until(lock, next, [&] { return !finals.empty() && finals.back() > speech_end; });
      if (!finals.empty() && finals.back() > speech_end) got = finals.back();
    }
    // A round with no final in that time adds no sample.
    if (got != Clock::time_point{}) delays.push_back(ms(got - speech_end));
    // Audio went out as binary messages; this control message is JSON and goes as text. The join
    // then waits for the connection to end, and must come before ws, m and cv are destroyed, as
    // the reader uses them.
    ws.text(true);
    ws.write(net::buffer(std::string(R"({"type":"CloseStream"})")));
    reader.join();
  }
  report("stt end of speech → final (endpointing 300)", delays);
  server->stop();
  guard.reset();
  io.stop();
  runner.join();
}

}  // namespace

// With no argument both services are measured, one after the other so that they do not compete for
// the processor. Any other word runs nothing and still returns 0.
int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "all";
  if (what == "coach" || what == "all") {
    bench_coach();
    bench_coach_long_call();
  }
  if (what == "stt" || what == "all") bench_stt();
  return 0;
}
