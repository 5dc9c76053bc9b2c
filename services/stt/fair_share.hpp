#pragma once
// Decoding turns shared fairly among connections. At most `slots` slices of audio decode at once, and of
// the connections waiting for a turn, the one least far ahead of real time goes first. A connection more
// than kAheadSeconds ahead (a client pushing audio faster than real time) decodes only while no live
// stream is decoding or waiting: it slows only itself. Any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace vocaro::services {

class FairShare {
 public:
  static constexpr double kAheadSeconds = 1.0;

  explicit FairShare(std::size_t slots) : slots_(slots == 0 ? 1 : slots) {}

  // Blocks until the caller may decode one slice. `lead` is how many seconds its audio runs ahead of the
  // time since it connected. End the turn with end_turn(), giving the same lead.
  void take_turn(double lead);
  // Between two slices of one turn taken with `was`: keeps the core unless someone with a better claim
  // waits (or, for a stream ahead of real time, a live one decodes), else goes back in line.
  void renew_turn(double was, double lead);
  void end_turn(double lead);

 private:
  using Ticket = std::pair<double, std::uint64_t>;  // lead, then arrival
  static bool ahead(double lead) { return lead > kAheadSeconds; }
  bool may_run(const Ticket& mine) const;
  void wait_in_line(std::unique_lock<std::mutex>& lock, double lead);

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t slots_;
  std::size_t running_ = 0;
  std::size_t live_running_ = 0;  // of running_, the turns of streams not ahead of real time
  std::uint64_t next_ticket_ = 0;
  std::set<Ticket> waiting_;

  void leave(double lead);
};

// One turn, ended when it goes out of scope.
class DecodeTurn {
 public:
  DecodeTurn(FairShare& share, double lead) : share_(share), lead_(lead) { share_.take_turn(lead); }
  ~DecodeTurn() { share_.end_turn(lead_); }
  DecodeTurn(const DecodeTurn&) = delete;
  DecodeTurn& operator=(const DecodeTurn&) = delete;
  void renew(double lead) {
    share_.renew_turn(lead_, lead);
    lead_ = lead;
  }

 private:
  FairShare& share_;
  double lead_;
};

}  // namespace vocaro::services
