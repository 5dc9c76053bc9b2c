/*
 * Runs coroutines on a single io_context thread and lets other threads abort them or wait for
 * their end. A spawn creates one TaskState, shared by the returned handle and the task's
 * completion handler, so whichever outlives the other still finds it valid. Aborts travel towards
 * the task as work posted to its executor; the end travels back through an atomic flag and a
 * future.
 */
#include "speech/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <iostream>

#include "core/thread_name.hpp"

namespace vocaro {
namespace detail {

struct TaskState {
  boost::asio::any_io_executor executor;
  boost::asio::cancellation_signal signal;  // runtime thread only
  std::atomic<bool> done{false};
  std::promise<void> ended;
  // Initialised from the promise, so it must stay declared after it.
  std::shared_future<void> ended_future = ended.get_future().share();
};

}  // namespace detail

void TaskHandle::abort() const {
  if (!state_ || state_->done.load()) return;
  // A cancellation_signal is not thread-safe, so the emit is posted to the executor. The captured
  // state keeps the signal alive until then.
  boost::asio::post(state_->executor, [state = state_] {
    // Checked again because the task may have ended while this was queued.
    if (!state->done.load()) state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskHandle::finished() const { return state_ && state_->done.load(); }

bool TaskHandle::wait_for(std::chrono::steady_clock::duration timeout) const {
  if (!state_) return true;
  return state_->ended_future.wait_for(timeout) == std::future_status::ready;
}

TaskHandle spawn_abortable(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task, std::string name) {
  auto state = std::make_shared<detail::TaskState>();
  state->executor = executor;
  boost::asio::co_spawn(executor, std::move(task),
                        boost::asio::bind_cancellation_slot(
                            state->signal.slot(), [state, name = std::move(name)](std::exception_ptr error) {
                              if (error) {
                                try {
                                  std::rethrow_exception(error);
                                } catch (const boost::system::system_error& e) {
                                  if (e.code() != boost::asio::error::operation_aborted) {
                                    std::cerr << "[vocaro] task " << name << " failed: " << e.what() << std::endl;
                                  }
                                } catch (const std::exception& e) {
                                  std::cerr << "[vocaro] task " << name << " failed: " << e.what() << std::endl;
                                } catch (...) {
                                  std::cerr << "[vocaro] task " << name << " failed" << std::endl;
                                }
                              }
                              // Set before the promise, so a thread released by wait_for already
                              // sees finished() return true.
                              state->done.store(true);
                              state->ended.set_value();
                            }));
  return TaskHandle(state);
}

Runtime::Runtime() : work_(io_.get_executor()) {
  thread_ = std::thread([this] {
    set_current_thread_name("vo-runtime");
    io_.run();
  });
}

Runtime::~Runtime() {
  work_.reset();
  // Suspended tasks count as outstanding work, so releasing the guard is not enough for run() to
  // return and the join to finish.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

TaskHandle Runtime::spawn(boost::asio::awaitable<void> task, std::string name) {
  return spawn_abortable(io_.get_executor(), std::move(task), std::move(name));
}

}  // namespace vocaro
