/*
 * Turns the envelope bins of both capture sides into page events from one coroutine. Each round
 * waits for its deadline, drains the two rings into a CallHealth that only this coroutine touches,
 * then ticks it. The tick's levels are emitted first, then one event per health change, logged
 * beforehand if a log is set.
 */
#include "audio/call_monitor.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

namespace vocaro {

namespace {

std::string level_text(double db) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", round_level(db));
  return text;
}

std::int64_t steady_ms(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string audio_level_payload(double user_db, double prospect_db) {
  return R"({"user":)" + level_text(user_db) + R"(,"prospect":)" + level_text(prospect_db) + "}";
}

// The labels go in unescaped, which holds while they are plain words such as "prospect" and
// "lost".
std::string audio_health_payload(HealthSide side, HealthState state) {
  return R"({"speaker":")" + std::string(side_label(side)) + R"(","state":")" + std::string(state_label(state)) +
         R"("})";
}

boost::asio::awaitable<void> run_call_monitor(CallMonitorInputs in) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  CallHealth health(in.rules, steady_ms(next));
  for (;;) {
    // Fixed deadlines: a late wake-up does not push every later level back.
    next += in.period;
    // More than a whole period behind, the schedule restarts from now instead of firing a burst of
    // overdue ticks: with 250 ms, 300 late resets, 200 late catches up.
    if (auto now = std::chrono::steady_clock::now(); now - next > in.period) next = now;
    timer.expires_at(next);
    // The loop has no exit of its own; a cancelled wait throws here and ends the coroutine.
    co_await timer.async_wait(boost::asio::use_awaitable);

    // Both rings are emptied before the tick, so it judges the sides on equally recent bins.
    in.user->drain([&](const EnvelopeBin& bin) { health.add(HealthSide::User, bin); });
    in.prospect->drain([&](const EnvelopeBin& bin) { health.add(HealthSide::Prospect, bin); });
    const HealthTick tick =
        health.tick(steady_ms(std::chrono::steady_clock::now()), in.muted->load(std::memory_order_relaxed));
    in.emitter->emit("vo:audio-level", audio_level_payload(tick.user_db, tick.prospect_db));
    for (const HealthChange& change : tick.changes) {
      if (in.log) {
        std::string line = "[vo-diag] " + std::string(side_label(change.side)) +
                           " audio health: " + std::string(state_label(change.state));
        if (change.side == HealthSide::User && change.state != HealthState::Silent &&
            change.state != HealthState::Lost) {
          char figure[48];
          // 0.00 is also printed when this tick made no echo judgement.
          std::snprintf(figure, sizeof figure, " (correlation %.2f)", tick.correlation.value_or(0.0));
          line += figure;
        }
        in.log(line);
      }
      in.emitter->emit("vo:audio-health", audio_health_payload(change.side, change.state));
    }
  }
}

}  // namespace vocaro
