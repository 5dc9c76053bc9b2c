// The call-health rules over synthetic envelopes on a virtual clock: 20 ms bins from both sides and a
// judgement every 250 ms, as the call monitor feeds them.

#include "audio/call_health.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/call_monitor.hpp"

namespace vocaro {
namespace {

constexpr std::int64_t kStart = 1'000'000;  // the steady clock does not start at zero

// A side's level in dBFS for the bin ending at `t` ms after the call's start; nothing: no bin arrived.
using Envelope = std::function<std::optional<double>(std::int64_t t)>;

double mean_square(double db) { return db <= -100 ? 0.0 : std::pow(10.0, db / 10.0) * 32768.0 * 32768.0; }

// Speech-like loudness: syllables of 100–340 ms at -32 to -18 dBFS with short gaps, in phrases of
// 1–3 s between pauses of 0.3–0.9 s; the same seed gives the same voice.
std::vector<double> voice(std::int64_t ms, unsigned seed, double floor_db = -100) {
  std::vector<double> slots(static_cast<std::size_t>(ms / 20), floor_db);
  unsigned x = seed * 2654435761u + 1;
  auto next = [&](int lo, int hi) {
    x = x * 1664525u + 1013904223u;
    return lo + static_cast<int>((x >> 8) % static_cast<unsigned>(hi - lo + 1));
  };
  std::size_t i = 0;
  while (i < slots.size()) {
    std::size_t phrase_end = i + static_cast<std::size_t>(next(50, 150));
    while (i < phrase_end && i < slots.size()) {
      int syllable = next(5, 17);
      double db = -next(18, 32);
      for (int k = 0; k < syllable && i < slots.size(); ++k) slots[i++] = db;
      for (int k = next(2, 7); k > 0 && i < slots.size(); --k) slots[i++] = floor_db;
    }
    i += static_cast<std::size_t>(next(15, 45));
  }
  return slots;
}

Envelope from_slots(std::vector<double> slots, std::int64_t from_ms = 0, std::int64_t to_ms = 1 << 30) {
  return [slots = std::move(slots), from_ms, to_ms](std::int64_t t) -> std::optional<double> {
    if (t < from_ms || t >= to_ms) return -100.0;
    auto i = static_cast<std::size_t>((t - from_ms) / 20);
    return i < slots.size() ? slots[i] : -100.0;
  };
}

Envelope level(double db) {
  return [db](std::int64_t) -> std::optional<double> { return db; };
}
Envelope nothing() {
  return [](std::int64_t) -> std::optional<double> { return std::nullopt; };
}
// Only between `from` and `to`, otherwise `rest`.
Envelope during(std::int64_t from, std::int64_t to, Envelope e, Envelope rest = level(-100)) {
  return [=](std::int64_t t) { return t >= from && t < to ? e(t) : rest(t); };
}
// What a microphone hears of the speakers: `of` delayed and quieter, over a noise floor and the user's voice.
Envelope echo_of(Envelope of, std::int64_t delay_ms, double loss_db, Envelope own = level(-62)) {
  return [=](std::int64_t t) -> std::optional<double> {
    double heard = t >= delay_ms ? of(t - delay_ms).value_or(-100) - loss_db : -100;
    double mine = own(t).value_or(-100);
    double sum = mean_square(heard) + mean_square(mine);
    return dbfs(sum);
  };
}

struct Change {
  std::int64_t at;  // ms after the call's start
  std::string side;
  std::string state;
  bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Change& c) { return os << c.at << " " << c.side << " " << c.state; }

struct Scenario {
  Envelope user;
  Envelope prospect;
  std::int64_t until_ms = 60000;
  std::function<bool(std::int64_t)> muted = [](std::int64_t) { return false; };
  std::vector<std::pair<std::int64_t, HealthSide>> device_changes = {};
  std::vector<std::pair<std::int64_t, HealthSide>> losses = {};  // the side's capture fails at that time
};

std::vector<Change> run(const Scenario& s) {
  CallHealth health({}, kStart);
  std::vector<Change> changes;
  std::size_t next_change = 0;
  for (std::int64_t t = 10; t <= s.until_ms; t += 10) {
    while (next_change < s.device_changes.size() && s.device_changes[next_change].first <= t) {
      health.add(s.device_changes[next_change].second, {kStart + t, 0.0f, true});
      ++next_change;
    }
    if (t % 20 == 0) {
      // Bins are named by their end; the prospect's arrive a little later than the user's, as chunks do.
      if (auto db = s.user(t - 20))
        health.add(HealthSide::User, {kStart + t, static_cast<float>(mean_square(*db)), false});
      if (auto db = s.prospect(t - 20)) {
        health.add(HealthSide::Prospect, {kStart + t + 7, static_cast<float>(mean_square(*db)), false});
      }
    }
    // After the bins of the audio captured before it.
    for (const auto& [at, side] : s.losses) {
      if (at == t) health.add(side, {kStart + t, 0.0f, false, true});
    }
    if (t % 250 == 0) {
      for (const HealthChange& c : health.tick(kStart + t, s.muted(t)).changes) {
        changes.push_back({t, std::string(side_label(c.side)), std::string(state_label(c.state))});
      }
    }
  }
  return changes;
}

const Envelope kUserVoice = from_slots(voice(120000, 1));
const Envelope kProspectVoice = from_slots(voice(120000, 2));
// Turn-taking: the prospect speaks while the user listens, and the other way round, in 4 s turns.
Envelope turns(Envelope voice_env, bool first) {
  return [=](std::int64_t t) -> std::optional<double> {
    bool mine = ((t / 4000) % 2 == 0) == first;
    return mine ? voice_env(t) : std::optional<double>(-100.0);
  };
}

TEST(CallHealthSilent, ASideNeverHeardWhileTheOtherSpeaksIsSilentAfterTwentySeconds) {
  struct Case {
    const char* name;
    Scenario scenario;
    std::vector<Change> expected;
  } cases[] = {
      {"prospect digitally silent, user speaking", {kUserVoice, level(-100)}, {{20000, "prospect", "silent"}}},
      {"prospect side not capturing at all", {kUserVoice, nothing()}, {{20000, "prospect", "silent"}}},
      {"prospect faint but there (-65 dBFS)", {kUserVoice, level(-65)}, {}},
      {"user spoke only 2 s in the first minute", {during(1000, 3000, level(-25)), level(-100)}, {}},
      // 3 s of the user's speech are complete at 34 s: the verdict waits for them.
      {"user starts talking late", {during(31000, 60000, level(-25)), level(-100)}, {{34000, "prospect", "silent"}}},
      {"microphone silent while the prospect speaks", {level(-100), kProspectVoice}, {{20000, "user", "silent"}}},
      {"microphone muted the whole time", {level(-100), kProspectVoice, 60000, [](std::int64_t) { return true; }}, {}},
      // Unmuted at 30 s: twenty seconds from the last muted judgement, at 29.75 s.
      {"microphone unmuted at 30 s",
       {level(-100), kProspectVoice, 60000, [](std::int64_t t) { return t < 30000; }},
       {{49750, "user", "silent"}}},
      {"prospect heard again at 30 s",
       {kUserVoice, during(30000, 60000, kProspectVoice, level(-100))},
       {{20000, "prospect", "silent"}, {30250, "prospect", "ok"}}},
      {"a device change starts the twenty seconds again",
       {kUserVoice, level(-100), 60000, [](std::int64_t) { return false; }, {{10000, HealthSide::Prospect}}},
       {{30000, "prospect", "silent"}}},
      {"both sides silent: nothing to judge by", {level(-100), level(-100)}, {}},
      {"a normal call", {turns(kUserVoice, false), turns(kProspectVoice, true)}, {}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(run(c.scenario), c.expected) << c.name;
  }
}

TEST(CallHealthSilent, MutingASilentMicrophoneClearsItsNotice) {
  Scenario s{level(-100), kProspectVoice, 40000, [](std::int64_t t) { return t >= 25000; }};
  EXPECT_EQ(run(s), (std::vector<Change>{{20000, "user", "silent"}, {25000, "user", "ok"}}));
}

// A side's capture moving to another device (the user picked another, the old one went away, or the
// default it follows changed): the rules judge the new device afresh.
TEST(CallHealthDeviceChange, TheNewDeviceIsJudgedAfresh) {
  const auto never = [](std::int64_t) { return false; };
  struct Case {
    const char* name;
    Scenario scenario;
    std::vector<Change> expected;
  } cases[] = {
      {"a silent prospect's device changes: the notice goes, and comes back 20 s later if still silent",
       {kUserVoice, level(-100), 60000, never, {{25010, HealthSide::Prospect}}},
       {{20000, "prospect", "silent"}, {25250, "prospect", "ok"}, {45250, "prospect", "silent"}}},
      {"heard, then moved to a dead device: silent 20 s after the move",
       {kUserVoice, during(0, 8000, kProspectVoice, level(-100)), 60000, never, {{8000, HealthSide::Prospect}}},
       {{28000, "prospect", "silent"}}},
      {"heard, then dead without a device change: not judged again",
       {kUserVoice, during(0, 8000, kProspectVoice, level(-100))},
       {}},
      {"the other side's device change leaves a silent side as it is",
       {kUserVoice, level(-100), 60000, never, {{25010, HealthSide::User}}},
       {{20000, "prospect", "silent"}}},
      {"a silent microphone replaced by one that hears the user",
       {during(30000, 60000, kUserVoice, level(-100)), kProspectVoice, 60000, never, {{29990, HealthSide::User}}},
       {{20000, "user", "silent"}, {30000, "user", "ok"}}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(run(c.scenario), c.expected) << c.name;
  }
}

TEST(CallHealthDeviceChange, EchoEvidenceFromTheOldMicrophoneDoesNotCount) {
  // Half a second before the echo verdict the microphone changes, and the new one still hears the
  // speakers: the verdict needs the new device's own 3 s of evidence.
  Envelope mic = echo_of(kProspectVoice, 100, 25);
  auto without = run({mic, kProspectVoice, 30000});
  ASSERT_FALSE(without.empty());
  const std::int64_t verdict = without[0].at;
  auto with =
      run({mic, kProspectVoice, 30000, [](std::int64_t) { return false; }, {{verdict - 500, HealthSide::User}}});
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(with[0].state, "echo");
  EXPECT_GE(with[0].at, verdict + 2000) << "evidence gathered before the change was kept";
}

// The echo verdict comes after 3 s of prospect speech heard in the microphone, judged about half a
// second behind real time: within the first 4–8 s of a prospect who talks from the start.
TEST(CallHealthLost, AFailedCaptureIsLostUntilItsAudioFlowsAgain) {
  const auto never = [](std::int64_t) { return false; };
  struct Case {
    const char* name;
    Scenario scenario;
    std::vector<Change> expected;
  } cases[] = {
      {"the microphone fails for 3 s: lost at once, ok at the first audio back",
       {during(5000, 8000, nothing(), kUserVoice), kProspectVoice, 30000, never, {}, {{5000, HealthSide::User}}},
       {{5000, "user", "lost"}, {8250, "user", "ok"}}},
      {"a side that stays away is never judged silent meanwhile",
       {kUserVoice, during(1000, 1 << 30, nothing(), level(-100)), 45000, never, {}, {{1000, HealthSide::Prospect}}},
       {{1000, "prospect", "lost"}}},
      {"a silent side that fails, and comes back as silent: judged afresh, 20 s after its return",
       {kUserVoice, during(30000, 35000, nothing(), level(-100)), 60000, never, {}, {{30000, HealthSide::Prospect}}},
       {{20000, "prospect", "silent"},
        {30000, "prospect", "lost"},
        {35250, "prospect", "ok"},
        {55250, "prospect", "silent"}}},
      {"muting does not clear a lost microphone",
       {during(5000, 10000, nothing(), kUserVoice),
        kProspectVoice,
        30000,
        [](std::int64_t t) { return t >= 6000 && t < 20000; },
        {},
        {{5000, HealthSide::User}}},
       {{5000, "user", "lost"}, {10250, "user", "ok"}}},
      {"a failure and its mending within one tick: both are told, in order",
       {during(5010, 5100, nothing(), kUserVoice), kProspectVoice, 10000, never, {}, {{5010, HealthSide::User}}},
       {{5250, "user", "lost"}, {5250, "user", "ok"}}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(run(c.scenario), c.expected) << c.name;
  }
}

TEST(CallHealthEcho, TheMicrophoneCarryingTheProspectIsEcho) {
  struct Case {
    const char* name;
    Envelope user;
    Envelope prospect;
    bool echo;
    std::int64_t by_ms = 8000;
  } cases[] = {
      {"speakers 120 ms away, 25 dB quieter", echo_of(kProspectVoice, 120, 25), kProspectVoice, true},
      {"no delay at all", echo_of(kProspectVoice, 0, 30), kProspectVoice, true},
      {"at the longest delay, 280 ms", echo_of(kProspectVoice, 280, 20), kProspectVoice, true},
      {"faint: 40 dB down over a -75 dBFS floor", echo_of(kProspectVoice, 60, 40, level(-75)), kProspectVoice, true},
      // The prospect's first 4 s turn holds under 3 s of speech: the verdict comes in the second.
      {"echo in a turn-taking call", echo_of(turns(kProspectVoice, true), 100, 25, turns(kUserVoice, false)),
       turns(kProspectVoice, true), true, 12000},
      {"far too late to be the speakers (800 ms)", echo_of(kProspectVoice, 800, 20), kProspectVoice, false},
      {"headphones: turn-taking", turns(kUserVoice, false), turns(kProspectVoice, true), false},
      {"headphones: both talking at once", kUserVoice, kProspectVoice, false},
      {"headphones: the user listens in silence", level(-62), kProspectVoice, false},
      {"prospect never speaks (a quiet line)", echo_of(level(-65), 100, 20, kUserVoice), level(-65), false},
  };
  for (auto& c : cases) {
    auto changes = run({c.user, c.prospect, 30000});
    if (!c.echo) {
      EXPECT_EQ(changes, std::vector<Change>{}) << c.name;
      continue;
    }
    ASSERT_FALSE(changes.empty()) << c.name;
    EXPECT_EQ(changes[0].side, "user") << c.name;
    EXPECT_EQ(changes[0].state, "echo") << c.name;
    EXPECT_GE(changes[0].at, 3000) << c.name;
    EXPECT_LE(changes[0].at, c.by_ms) << c.name;
    EXPECT_EQ(changes.size(), 1u) << c.name;
  }
}

TEST(CallHealthEcho, PuttingOnHeadphonesClearsEchoAfterThreeSecondsOfProspectSpeech) {
  // Speakers until 20 s, then headphones: the microphone hears only the user's own turns.
  Envelope mic = [](std::int64_t t) {
    return t < 20000 ? echo_of(kProspectVoice, 100, 25)(t) : turns(kUserVoice, false)(t);
  };
  Envelope prospect = [](std::int64_t t) { return t < 20000 ? kProspectVoice(t) : turns(kProspectVoice, true)(t); };
  auto changes = run({mic, prospect, 45000});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].state, "echo");
  EXPECT_EQ(changes[1], (Change{changes[1].at, "user", "ok"}));
  // The prospect's turns after 20 s are 24–28 s and 32–36 s: 3 s of their speech is complete in the second.
  EXPECT_GE(changes[1].at, 27000);
  EXPECT_LE(changes[1].at, 37000);
}

TEST(CallMonitorPayloads, LevelsHaveOneDecimalAndHealthNamesTheSpeaker) {
  EXPECT_EQ(audio_level_payload(-23.456, -100), R"({"user":-23.5,"prospect":-100.0})");
  EXPECT_EQ(audio_level_payload(-0.04, -69.95), R"({"user":0.0,"prospect":-70.0})");
  EXPECT_EQ(audio_health_payload(HealthSide::Prospect, HealthState::Silent),
            R"({"speaker":"prospect","state":"silent"})");
  EXPECT_EQ(audio_health_payload(HealthSide::User, HealthState::Echo), R"({"speaker":"user","state":"echo"})");
  EXPECT_EQ(audio_health_payload(HealthSide::User, HealthState::Ok), R"({"speaker":"user","state":"ok"})");
  EXPECT_EQ(audio_health_payload(HealthSide::Prospect, HealthState::Lost), R"({"speaker":"prospect","state":"lost"})");
}

TEST(LevelMeter, BinsTwentyMillisecondsOfSamplesTimedByTheirLastSample) {
  auto ring = std::make_shared<EnvelopeRing>();
  LevelMeter meter(ring);
  // 500 samples of full-scale square wave, then 300 of silence: bins at samples 320 and 640.
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 800; ++i) {
    std::int16_t s = i < 500 ? (i % 2 ? 32767 : -32767) : 0;
    pcm.push_back(static_cast<std::uint8_t>(s & 0xff));
    pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
  }
  meter.observe(std::span(pcm).first(600), 1000);    // 300 samples
  meter.observe(std::span(pcm).subspan(600), 2000);  // 500 samples: bins end 480 and 160 samples early
  std::vector<EnvelopeBin> bins;
  ring->drain([&](const EnvelopeBin& b) { bins.push_back(b); });
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(bins[0].end_ms, 2000 - 30);
  EXPECT_NEAR(dbfs(bins[0].mean_square), 0.0, 0.01);
  EXPECT_EQ(bins[1].end_ms, 2000 - 10);
  EXPECT_NEAR(dbfs(bins[1].mean_square), 10 * std::log10(180.0 / 320.0), 0.01);
  EXPECT_EQ(dbfs(0.0), -100.0);
}

}  // namespace
}  // namespace vocaro
