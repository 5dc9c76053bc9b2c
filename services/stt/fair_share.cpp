#include "stt/fair_share.hpp"

namespace vocaro::services {

bool FairShare::may_run(const Ticket& mine) const {
  if (running_ >= slots_ || *waiting_.begin() != mine) return false;
  // Live streams first: one ahead of real time waits while any live stream decodes. (Waiting live
  // streams sort before it, so none is waiting when it is first in line.)
  return !ahead(mine.first) || live_running_ == 0;
}

void FairShare::wait_in_line(std::unique_lock<std::mutex>& lock, double lead) {
  const Ticket mine{lead, next_ticket_++};
  waiting_.insert(mine);
  changed_.wait(lock, [&] { return may_run(mine); });
  waiting_.erase(waiting_.begin());
  ++running_;
  if (!ahead(lead)) ++live_running_;
  // The next in line may also fit in a free slot.
  changed_.notify_all();
}

void FairShare::leave(double lead) {
  --running_;
  if (!ahead(lead)) --live_running_;
  changed_.notify_all();
}

void FairShare::take_turn(double lead) {
  std::unique_lock lock(mutex_);
  wait_in_line(lock, lead);
}

void FairShare::renew_turn(double was, double lead) {
  std::unique_lock lock(mutex_);
  const bool better_waits = !waiting_.empty() && waiting_.begin()->first < lead;
  const bool yields_to_live = ahead(lead) && live_running_ > (ahead(was) ? 0U : 1U);
  if (!better_waits && !yields_to_live) {
    // Keeps its core; its class may have changed with its lead.
    if (ahead(was) != ahead(lead)) {
      if (ahead(lead)) {
        --live_running_;
      } else {
        ++live_running_;
      }
    }
    return;
  }
  leave(was);
  wait_in_line(lock, lead);
}

void FairShare::end_turn(double lead) {
  std::lock_guard lock(mutex_);
  leave(lead);
}

}  // namespace vocaro::services
