#include "local/service_machine.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vocaro::local {
namespace {

using namespace std::chrono_literals;
using Clock = ServiceMachine::Clock;

// Steps' ports that stand for an end the service itself called a failed start, and for time passing
// while it serves.
constexpr unsigned short kCannotStart = 1;
constexpr unsigned short kServing = 2;

// One step of a service's life: it announced a port (`port` > 2), served on, or ended, `after` the
// previous step.
struct Step {
  std::chrono::milliseconds after;
  unsigned short ready_port;  // 0: it ended; kCannotStart: it ended saying it cannot start; kServing
  // What the machine says afterwards.
  std::chrono::milliseconds delay;  // after an end
  ServiceState state;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(ServiceMachine, BacksOffAndTellsACrashFromAFailedStart) {
  constexpr auto ready = ServiceState::ready;
  constexpr auto restarting = ServiceState::restarting;
  constexpr auto failed = ServiceState::failed;
  const Case cases[] = {
      {"a service that never starts waits 0.5 s, doubling up to 10 s",
       {{0ms, 0, 500ms, failed},
        {500ms, 0, 1000ms, failed},
        {1s, 0, 2000ms, failed},
        {2s, 0, 4000ms, failed},
        {4s, 0, 8000ms, failed},
        {8s, 0, 10000ms, failed},
        {10s, 0, 10000ms, failed}}},
      {"killed mid-call: restarting, then ready again",
       {{0ms, 43817, 0ms, ready}, {60s, 0, 500ms, restarting}, {500ms, 43817, 0ms, ready}}},
      {"killed, and its next start fails: a failed start, backing off",
       {{0ms, 43817, 0ms, ready}, {60s, 0, 500ms, restarting}, {500ms, 0, 1000ms, failed}, {1s, 43817, 0ms, ready}}},
      {"saying it cannot start once it listens (a model that does not load) is a failed start, which its next "
       "start does not undo until it has served 10 s",
       {{0ms, 43817, 0ms, ready},
        {6s, kCannotStart, 500ms, failed},
        {500ms, 43817, 0ms, failed},
        {9s, kServing, 0ms, failed},
        {1s, kServing, 0ms, ready}}},
      {"crashing again and again backs off; a long good run starts the backoff over",
       {{0ms, 43817, 0ms, ready},
        {20s, 0, 500ms, restarting},
        {500ms, 43817, 0ms, ready},
        {20s, 0, 1000ms, restarting},
        {1s, 43817, 0ms, ready},
        {40s, 0, 500ms, restarting}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceMachine machine;
    EXPECT_EQ(machine.state(), ServiceState::starting);
    auto now = Clock::time_point{} + 1h;
    int index = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      now += step.after;
      if (step.ready_port == kServing) {
        machine.serving(now);
      } else if (step.ready_port > kServing) {
        machine.ready(now, step.ready_port);
        EXPECT_EQ(machine.address_port(), std::optional<unsigned short>(step.ready_port));
      } else {
        EXPECT_EQ(machine.ended(now, "exit code 1", step.ready_port == kCannotStart), step.delay);
        EXPECT_EQ(machine.address_port(), std::nullopt);
        EXPECT_EQ(machine.reason(), "exit code 1");
      }
      EXPECT_EQ(machine.state(), step.state);
    }
  }
}

}  // namespace
}  // namespace vocaro::local
