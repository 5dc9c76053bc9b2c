// The built-in coach's work for one request of a long call (200 turns), against the goal of 5 ms at the
// 95th percentile: the body parsed, the call read, the line chosen and the cue meta written. Two cases:
// "live", as in a call, where the request before had every turn but the newest (the reader keeps what it
// read), and "cold", where no turn was read before (every prospect turn through the learnt reader).
// Measured in wall time and in this thread's CPU time (which a busy machine's waits for a core do not
// inflate), and through the real server on loopback to the cue marker.
// Usage: vocaro-coach-request-bench [turns]   (default 200)

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "coach/coach_engine.hpp"
#include "coach/playbook.hpp"
#include "coach/server.hpp"
#include "coach/tests/http_test_client.hpp"

namespace {

using namespace vocaro::services;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void report(const char* what, const std::vector<double>& v) {
  std::printf("%-48s n=%-4zu p50 %7.3f ms  p95 %7.3f ms  max %7.3f ms  p95/5 ms %.2f\n", what, v.size(), at(v, 0.5),
              at(v, 0.95), at(v, 1.0), at(v, 0.95) / 5.0);
}

// A call as it sounds: questions, objections, answers of every length, in a cycle.
constexpr const char* kScript[][2] = {
    {"user", "hi is this dana"},
    {"prospect", "yes speaking who's this"},
    {"user", "hi dana this is maya with brightline solar we help homeowners cut their power bill do you have a minute"},
    {"prospect", "uh a quick one i guess but we had solar people knocking on the door all summer and they were pushy"},
    {"user", "i hear that we don't knock on doors how much is your bill in the summer"},
    {"prospect", "oh man in july it was like three forty with the ac going and nobody could tell me why"},
    {"user", "three forty that's a lot is that pretty typical june through september"},
    {"prospect", "yeah pretty much and then winter's maybe one fifty"},
    {"user", "with a roof like yours most folks cover most of that with panels and the payment ends up lower"},
    {"prospect", "how much does a system like that run"},
    {"user", "for a house your size about twelve thousand before the credit and most people finance it"},
    {"prospect", "twelve grand that's a lot of money for us right now and i'd have to talk to my wife"},
    {"user", "totally fair that's why the assessment is free would thursday or friday work for both of you"},
    {"prospect", "thursday could work what time were you thinking"},
    {"user", "how about thursday at two"},
    {"prospect", "okay that sounds good send me the details by text"},
    {"user", "perfect you're down for thursday at two i'll text you the details"},
    {"prospect", "do i need to be there for the roof part"},
    {"user", "not for the roof part but we'd like you both there for the last twenty minutes"},
    {"prospect", "alright thanks talk to you then"},
};

// `call` tells calls apart: each line ends with the call's and the line's number, so no two calls (and no
// two lines of a call) share a turn.
std::string body_of(std::size_t turns, int call = 0) {
  vocaro::Json t = vocaro::Json::array();
  for (std::size_t i = 0; i < turns; ++i) {
    const auto& line = kScript[i % std::size(kScript)];
    t.push_back(
        {{"speaker", line[0]}, {"text", std::string(line[1]) + " " + std::to_string(call) + " " + std::to_string(i)}});
  }
  vocaro::Json body{{"profile", vocaro::Json::parse(R"({"firstName":"Maya","businessName":"Brightline Solar",
      "offer":{"productType":"Rooftop solar installs","pricePoint":"about $12,000 before the tax credit"},
      "target":{"industry":"homeowners"},"experienceLevel":"beginner","challenges":["Price objections"],
      "goals":"A booked site visit","tone":"friendly and relaxed"})")},
                    {"transcript", t}};
  return body.dump();
}

// What the server does for one request between reading the body and writing the reply.
std::string request_work(const std::string& body) {
  auto parsed = parse_coach_request(vocaro::Json::parse(body));
  CallReading r = read_call(*parsed);
  std::string line = coach_line(*parsed, r, Playbook::builtin());
  return line + kCueMarker + cue_meta(r).dump();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t turns = argc > 1 ? std::stoul(argv[1]) : 200;
  const std::string body = body_of(turns);
  std::printf("coach request of %zu turns (%zu bytes)\n", turns, body.size());
  for (int i = 0; i < 20; ++i) (void)request_work(body_of(turns, -1 - i));  // warm-up: tables and allocator

  std::vector<double> live_wall, live_cpu, cold_wall, cold_cpu;
  auto timed = [](const std::string& b, std::vector<double>& wall, std::vector<double>& cpu) {
    const auto start = Clock::now();
    const double c = cpu_ms();
    const std::string out = request_work(b);
    cpu.push_back(cpu_ms() - c);
    wall.push_back(ms(Clock::now() - start));
    if (out.empty()) std::printf("empty reply\n");
  };
  for (int i = 1; i <= 300; ++i) {
    timed(body_of(turns, 2 * i), cold_wall, cold_cpu);
    (void)request_work(body_of(turns - 1, 2 * i + 1));  // the request before, one turn shorter
    timed(body_of(turns, 2 * i + 1), live_wall, live_cpu);
  }
  report("live call, request work, wall time", live_wall);
  report("live call, request work, CPU time", live_cpu);
  report("cold, request work, wall time", cold_wall);
  report("cold, request work, CPU time", cold_cpu);

  // Through the server on loopback: the request written to the cue marker read.
  net::io_context io;
  CoachConfig config;
  config.port = 0;
  config.local_speech.secret = "bench";
  config.rate_per_minute = 0;  // one client asks far faster than the app would
  CoachServer server(io, config);
  const unsigned short port = *server.listen();
  auto guard = net::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::vector<double> served;
  int lost = 0;
  for (int i = 0; i < 220; ++i) {
    const std::string body_before = body_of(turns - 1, 10000 + i), call_body = body_of(turns, 10000 + i);
    (void)testing::post(port, "/v1/coach", body_before, {}, [](const std::string&) { return true; });
    const auto start = Clock::now();
    std::optional<double> cue;
    std::string seen;
    auto reply = testing::post(port, "/v1/coach", call_body, {}, [&](const std::string& piece) {
      seen += piece;
      if (!cue && seen.find(kCueMarker) != std::string::npos) cue = ms(Clock::now() - start);
      return true;
    });
    if (reply.status != 200 || !cue) {
      ++lost;
    } else if (i >= 20) {
      served.push_back(*cue);
    }
  }
  if (!served.empty()) report("live call, through the server, to the cue marker", served);
  if (lost > 0) std::printf("%d requests lost\n", lost);
  server.stop();
  guard.reset();
  io.stop();
  runner.join();
  return 0;
}
