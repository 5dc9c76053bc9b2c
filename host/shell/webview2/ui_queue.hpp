#pragma once
// Work handed to the window's thread from any thread. Windows limits how many messages a thread may
// have posted and not yet read, so the queue wakes the window once per batch, not once per item.

#include <deque>
#include <functional>
#include <mutex>

namespace vocaro::webview2 {

class UiQueue {
 public:
  // Asks the window's thread to call drain() soon (PostMessage); false when it could not be asked.
  using Wake = std::function<bool()>;

  // Window thread, once the window exists: from here on a post wakes it. What was posted before runs
  // at the first drain.
  void attach(Wake wake);

  // Any thread. Queues `fn` to run on the window's thread; it never runs on the calling thread.
  // False, and `fn` is dropped, once the queue is closed.
  bool post(std::function<void()> fn);

  // Window thread. Runs what is queued, in order; stops early when something it runs closes the queue.
  void drain();

  // Window thread, when the window goes: drops what is queued, and every later post.
  void close();

  // Any thread.
  bool is_open() const;

 private:
  Wake wake_;
  // The queue's own lock: items are handed over under it and run outside it.
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool open_ = true;
  bool wake_pending_ = false;
};

}  // namespace vocaro::webview2
