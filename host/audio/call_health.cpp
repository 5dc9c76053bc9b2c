/*
 * Judges the health of a call's two sides from envelope bins and reports each state change once.
 * Bins go in through add, which keeps each side's levels in a ring of slots and queues changes
 * such as a lost capture; tick then collects that queue, averages the bins since the last tick and
 * judges silence, then echo. Silence on one side is declared only while the other side is heard
 * talking. Echo is found by correlating the prospect's envelope with the microphone's at a range
 * of delays, and it is the user's side that is marked.
 */
#include "audio/call_health.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vocaro {

std::string_view side_label(HealthSide side) { return side == HealthSide::User ? "user" : "prospect"; }

std::string_view state_label(HealthState state) {
  switch (state) {
    case HealthState::Silent: return "silent";
    case HealthState::Echo: return "echo";
    case HealthState::Lost: return "lost";
    case HealthState::Ok: break;
  }
  return "ok";
}

namespace {

constexpr std::int64_t kBin = kEnvelopeBinMs;

// Rounds down rather than toward zero, so slot numbers stay evenly spaced across zero:
// floor_div(-7, 5) is -2, where plain division gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

CallHealth::CallHealth(HealthRules rules, std::int64_t start_ms) : rules_(rules) {
  for (auto& side : sides_) restart(side, start_ms);
}

// Forgets the evidence for silence but leaves the state alone; callers that need a new state set
// it and report it themselves.
void CallHealth::restart(Side& side, std::int64_t now_ms) {
  side.window_start_ms = now_ms;
  side.loudest_db = -100.0;
  side.other_speech_ms = 0;
}

void CallHealth::add(HealthSide which, const EnvelopeBin& bin) {
  Side& side = sides_[index(which)];
  if (bin.capture_lost) {
    // Lost bins may keep coming, but only the first one queues a change.
    if (side.state != HealthState::Lost) {
      side.state = HealthState::Lost;
      pending_.push_back({which, HealthState::Lost});
    }
    // Echo evidence compares both sides, so a break on either one voids the tallies.
    echo_ms_ = 0;
    clean_ms_ = 0;
    return;
  }
  if (bin.device_changed) {
    // A notice about the old device no longer holds; the new one is judged afresh.
    restart(side, bin.end_ms);
    if (side.state == HealthState::Silent) {
      side.state = HealthState::Ok;
      pending_.push_back({which, HealthState::Ok});
    }
    echo_ms_ = 0;
    clean_ms_ = 0;
    return;
  }
  if (side.state == HealthState::Lost) {
    // Audio flows again: the reopened capture is judged afresh, as a new device is.
    restart(side, bin.end_ms);
    side.state = HealthState::Ok;
    pending_.push_back({which, HealthState::Ok});
  }
  side.tick_sum += bin.mean_square;
  ++side.tick_bins;
  const double db = dbfs(bin.mean_square);
  // A bin belongs to the slot its middle falls in.
  const std::int64_t slot = floor_div(bin.end_ms - kBin / 2, kBin);
  // The slot number is stored with the level because the ring reuses its places; a reader can then
  // tell an old entry from the one it wants.
  side.slots[static_cast<std::size_t>(slot) % kSlots] = {slot, std::max(rules_.envelope_floor_db, db)};
  if (db >= rules_.speech_from_db) {
    Side& other = sides_[1 - index(which)];
    // Speech counts as evidence against the opposite side, and only if it ends no earlier than
    // that side's current window began.
    if (bin.end_ms >= other.window_start_ms) other.other_speech_ms += kBin;
  }
}

// Empty when the slot was never filled or its place has since been taken by another slot.
std::optional<double> CallHealth::slot_db(const Side& side, std::int64_t slot) const {
  const Slot& s = side.slots[static_cast<std::size_t>(slot) % kSlots];
  if (s.index != slot) return std::nullopt;
  return s.db;
}

HealthTick CallHealth::tick(std::int64_t now_ms, bool user_muted) {
  HealthTick out;
  out.changes = std::exchange(pending_, {});
  for (HealthSide which : {HealthSide::User, HealthSide::Prospect}) {
    Side& side = sides_[index(which)];
    // Averages energy before converting to decibels; a tick without bins reads as -100.
    const double level = side.tick_bins > 0 ? dbfs(side.tick_sum / side.tick_bins) : -100.0;
    side.tick_sum = 0.0;
    side.tick_bins = 0;
    (which == HealthSide::User ? out.user_db : out.prospect_db) = level;

    if (side.state == HealthState::Lost) continue;  // nothing to judge until audio flows again
    if (which == HealthSide::User && user_muted) {
      // A muted microphone is not judged; its twenty seconds start again once it is unmuted.
      restart(side, now_ms);
      if (side.state == HealthState::Silent) {
        side.state = HealthState::Ok;
        out.changes.push_back({which, HealthState::Ok});
      }
      continue;
    }
    side.loudest_db = std::max(side.loudest_db, level);
    if (side.state == HealthState::Silent) {
      // One tick at the threshold is enough to end silence, whereas declaring it needs the whole
      // window quiet.
      if (level >= rules_.silent_below_db) {
        side.state = HealthState::Ok;
        out.changes.push_back({which, HealthState::Ok});
      }
    } else if (side.state == HealthState::Ok && now_ms - side.window_start_ms >= rules_.silent_after_ms &&
               side.loudest_db < rules_.silent_below_db && side.other_speech_ms >= rules_.other_speech_ms) {
      side.state = HealthState::Silent;
      out.changes.push_back({which, HealthState::Silent});
    }
  }
  judge_echo(now_ms, out);
  return out;
}

// Returns the best correlation over the lags tried, never below 0, or nothing when the window
// holds too little prospect speech to judge.
std::optional<double> CallHealth::echo_correlation(std::int64_t first, std::int64_t last) const {
  const Side& prospect = sides_[index(HealthSide::Prospect)];
  const Side& user = sides_[index(HealthSide::User)];
  const auto span = static_cast<std::size_t>(last - first + 1);
  // Only the stretches where the prospect talks are compared (their syllables and the short pauses
  // between them): the user's own turns, with the prospect quiet, say nothing about echo.
  std::vector<char> speaking(span, 0), active(span, 0);
  std::int64_t speech = 0;
  for (std::size_t i = 0; i < span; ++i) {
    auto db = slot_db(prospect, first + static_cast<std::int64_t>(i));
    if (db && *db >= rules_.speech_from_db) {
      speaking[i] = 1;
      speech += kBin;
    }
  }
  if (speech < rules_.window_speech_ms) return std::nullopt;
  const auto reach = static_cast<std::size_t>(rules_.max_lag_ms / kBin);
  for (std::size_t i = 0; i < span; ++i) {
    if (!speaking[i]) continue;
    // Widens each speaking slot by the longest lag on both sides, clipped to the window.
    for (std::size_t k = i > reach ? i - reach : 0; k < std::min(span, i + reach + 1); ++k) active[k] = 1;
  }

  const std::int64_t min_pairs = rules_.window_speech_ms / kBin;
  double best = 0.0;
  // A positive lag means the microphone hears the sound later; the few negative ones allow for
  // timing jitter between the two captures.
  for (std::int64_t lag = -rules_.jitter_ms / kBin; lag <= rules_.max_lag_ms / kBin; ++lag) {
    double sp = 0, sm = 0, spp = 0, smm = 0, spm = 0;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < span; ++i) {
      if (!active[i]) continue;
      const std::int64_t g = first + static_cast<std::int64_t>(i);
      auto p = slot_db(prospect, g);
      auto m = slot_db(user, g + lag);
      if (!p || !m) continue;
      sp += *p;
      sm += *m;
      spp += *p * *p;
      smm += *m * *m;
      spm += *p * *m;
      ++n;
    }
    // A handful of pairs can correlate by chance, so a lag with too few is skipped.
    if (n < min_pairs) continue;
    const double dn = static_cast<double>(n);
    // Pearson correlation from running sums. For pairs (1,2), (2,4), (3,6): cov is 28 - 6*12/3 =
    // 4, vp is 2, vm is 8, and 4/sqrt(16) gives 1.
    const double cov = spm - sp * sm / dn;
    const double vp = spp - sp * sp / dn;
    const double vm = smm - sm * sm / dn;
    if (vp <= 1e-9 || vm <= 1e-9) continue;  // a flat envelope carries nothing of the other side
    best = std::max(best, cov / std::sqrt(vp * vm));
  }
  return best;
}

void CallHealth::judge_echo(std::int64_t now_ms, HealthTick& out) {
  Side& user = sides_[index(HealthSide::User)];
  const Side& prospect = sides_[index(HealthSide::Prospect)];
  // The newest prospect slot whose echo, up to the longest lag, has surely arrived from the microphone.
  const std::int64_t last = floor_div(now_ms - rules_.settle_ms - rules_.max_lag_ms, kBin) - 1;
  const std::int64_t first = last - rules_.window_ms / kBin + 1;
  if (last <= judged_until_) return;
  std::int64_t fresh_speech = 0;
  // Successive windows overlap, so only slots not yet judged add to the tallies.
  for (std::int64_t g = std::max(judged_until_ + 1, first); g <= last; ++g) {
    if (auto db = slot_db(prospect, g); db && *db >= rules_.speech_from_db) fresh_speech += kBin;
  }
  // Moved on before the early returns below, so speech passed over there is not counted later.
  judged_until_ = last;
  if (fresh_speech == 0 || user.state == HealthState::Silent || user.state == HealthState::Lost ||
      prospect.state == HealthState::Lost) {
    return;
  }
  auto correlation = echo_correlation(first, last);
  if (!correlation) return;
  out.correlation = *correlation;
  // Speech added to one tally is taken from the other, down to 0: with echo 1000, clean 300 and
  // 400 fresh, echo becomes 1400 and clean 0.
  if (*correlation >= rules_.echo_correlation) {
    echo_ms_ += fresh_speech;
    clean_ms_ = std::max<std::int64_t>(0, clean_ms_ - fresh_speech);
  } else {
    clean_ms_ += fresh_speech;
    echo_ms_ = std::max<std::int64_t>(0, echo_ms_ - fresh_speech);
  }
  if (user.state == HealthState::Ok && echo_ms_ >= rules_.echo_speech_ms) {
    user.state = HealthState::Echo;
    // Clearing the opposite tally makes the way back need its full amount of speech, which keeps
    // the state from flickering.
    clean_ms_ = 0;
    out.changes.push_back({HealthSide::User, HealthState::Echo});
  } else if (user.state == HealthState::Echo && clean_ms_ >= rules_.echo_speech_ms) {
    user.state = HealthState::Ok;
    echo_ms_ = 0;
    out.changes.push_back({HealthSide::User, HealthState::Ok});
  }
}

}  // namespace vocaro
