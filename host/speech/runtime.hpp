#pragma once
// The host's asynchronous runtime: one io_context driven by the thread "vo-runtime", and abortable
// tasks on it (speech streams, the mute relay).

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace vocaro {

namespace detail {
struct TaskState;
}

// A spawned task. Copies refer to the same task; dropping every copy does not stop it.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Any thread. Ends the task at its next suspension point; a no-op once it has ended.
  void abort() const;
  // Any thread.
  bool finished() const;
  // Any thread but the runtime's own. True when the task ended within the timeout.
  bool wait_for(std::chrono::steady_clock::duration timeout) const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

class Runtime {
 public:
  // Starts the thread "vo-runtime".
  Runtime();
  // Stops the loop and joins the thread; tasks still running are destroyed where they stand.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Any thread. Starts the task on the runtime thread. An exception escaping it (a bug) is written to
  // standard error with `name`; an abort ends it quietly.
  TaskHandle spawn(boost::asio::awaitable<void> task, std::string name);

 private:
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Spawns `task` on `executor` with an abort handle; what Runtime::spawn does, for tests and benchmarks
// that drive their own io_context.
TaskHandle spawn_abortable(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task, std::string name);

}  // namespace vocaro
