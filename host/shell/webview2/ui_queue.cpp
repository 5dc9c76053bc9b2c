#include "shell/webview2/ui_queue.hpp"

#include <utility>

namespace vocaro::webview2 {

void UiQueue::attach(Wake wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  if (open_ && !items_.empty() && !wake_pending_) wake_pending_ = wake_();
}

bool UiQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  items_.push_back(std::move(fn));
  // Waking under the lock: close() cannot run between the check and the wake, so no wake-up is ever
  // posted to a window that is already gone. PostMessage does not wait for the window.
  if (!wake_pending_ && wake_) wake_pending_ = wake_();
  return true;
}

void UiQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    wake_pending_ = false;
  }
  for (auto& fn : batch) {
    if (!is_open()) return;
    fn();
  }
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    dropped.swap(items_);
  }
  // Destroyed outside the lock: a queued function may own things whose destructors post again.
}

bool UiQueue::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace vocaro::webview2
