/*
 * Checks what the shell is told to do when the window is asked to close or the session ends, with
 * and without a call being guarded. A table runs sequences of events, each on a fresh guard,
 * because the answer depends on the events before it. The last test switches the guard through its
 * bridge command, as the page does.
 */
#include "shell/close_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vocaro {
namespace {

using Step = CloseGuard::Step;

// One event after another on a fresh guard, each with the step the shell must take.
struct Event {
  enum Kind { guard_on, guard_off, close, session_end } kind;
  // Switching the guard on or off returns no step, so those events leave this out in the table and
  // it isn't read for them.
  Step expected = Step::close_now;
};

struct Case {
  const char* name;
  std::vector<Event> events;
};

class CloseGuardTest : public testing::TestWithParam<Case> {};

TEST_P(CloseGuardTest, TakesTheStepForEachEvent) {
  CloseGuard guard;
  int i = 0;
  for (const Event& e : GetParam().events) {
    switch (e.kind) {
      case Event::guard_on: guard.set_guarding(true); break;
      case Event::guard_off: guard.set_guarding(false); break;
      case Event::close: EXPECT_EQ(guard.on_close_request(), e.expected) << "event " << i; break;
      // The first session end settles the matter: it gives quit_now or save_then_quit, and a
      // further one gives wait, so neither is started twice.
      case Event::session_end: EXPECT_EQ(guard.on_session_end(), e.expected) << "event " << i; break;
    }
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, CloseGuardTest,
    testing::Values(
        Case{"no_call_closes_and_quits", {{Event::close, Step::close_now}, {Event::session_end, Step::quit_now}}},
        Case{"a_call_asks_every_time",
             {{Event::guard_on}, {Event::close, Step::ask_page}, {Event::close, Step::ask_page}}},
        Case{"the_call_ended_closes", {{Event::guard_on}, {Event::guard_off}, {Event::close, Step::close_now}}},
        Case{"a_session_end_during_a_call_saves_once",
             {{Event::guard_on},
              {Event::session_end, Step::save_then_quit},
              {Event::session_end, Step::wait},
              // Once the session is ending nothing more is asked: the page is saving, the window may go.
              {Event::close, Step::close_now}}},
        Case{"a_second_signal_without_a_call_waits",
             {{Event::session_end, Step::quit_now}, {Event::session_end, Step::wait}}}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(CloseGuardCommand, TheGuardFollowsThePageAndRefusesOddArguments) {
  Bridge bridge;
  CloseGuard guard;
  register_close_guard(bridge, guard);
  ASSERT_TRUE(bridge.invoke("window_guard_close", Json{{"guard", true}}));
  EXPECT_EQ(guard.on_close_request(), Step::ask_page);
  ASSERT_TRUE(bridge.invoke("window_guard_close", Json{{"guard", false}}));
  EXPECT_EQ(guard.on_close_request(), Step::close_now);

  // The guard is switched on first because an idle guard answers close_now, the same as one that a
  // bad argument had switched off.
  guard.set_guarding(true);
  // A missing value doesn't count as false, nor the number 1 as true.
  for (const Json& odd : {Json::object(), Json{{"guard", "yes"}}, Json{{"guard", 1}}}) {
    auto answer = bridge.invoke("window_guard_close", odd);
    ASSERT_FALSE(answer) << odd.dump();
    EXPECT_NE(answer.error().find("window_guard_close"), std::string::npos) << answer.error();
    EXPECT_EQ(guard.on_close_request(), Step::ask_page) << "an odd argument leaves the guard as it was";
  }
}

}  // namespace
}  // namespace vocaro
