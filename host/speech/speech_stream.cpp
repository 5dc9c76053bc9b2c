/*
 * Drives one stream as a coroutine loop: run a connection, hand its outcome to the supervisor,
 * then perform the returned effects in order. When the effects hold no End, the loop comes round
 * and opens the next connection. The StreamCore and the supervisor are created once, outside the
 * loop, so their state carries over from one connection to the next.
 */
#include "speech/speech_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <variant>

#include "core/event_emitter.hpp"
#include "speech/connection.hpp"
#include "speech/supervisor.hpp"

namespace vocaro {
namespace {

namespace asio = boost::asio;

void system_resolve(asio::any_io_executor executor, const std::string& host, const std::string& port,
                    std::function<void(ResolveResult)> done) {
  // The completion handler holds the resolver, because destroying it would cancel the lookup in
  // progress.
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
  resolver->async_resolve(
      host, port,
      [resolver, done = std::move(done)](boost::system::error_code ec, asio::ip::tcp::resolver::results_type results) {
        // On an error the results are empty, so the endpoints are too.
        ResolveResult result{ec, {}};
        for (const auto& entry : results) result.endpoints.push_back(entry.endpoint());
        done(std::move(result));
      });
}

void fill_defaults(StreamOptions& options) {
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  if (!options.reconnect_wait) {
    options.reconnect_wait = [](std::chrono::milliseconds delay) -> std::chrono::steady_clock::duration {
      return delay;
    };
  }
  if (!options.resolve) options.resolve = system_resolve;
  if (!options.log) options.log = log_to_stderr;
}

}  // namespace

void log_to_stderr(std::string_view line) {
  // Joined into one string first, so that line and newline go out in a single insertion.
  std::string text(line);
  text += '\n';
  std::cerr << text << std::flush;
}

asio::awaitable<void> run_speech_stream(StreamInputs inputs, StreamOptions options) {
  fill_defaults(options);
  // A missing stop flag becomes one that stays false, since the loop reads it without a null
  // check.
  if (!inputs.stop) inputs.stop = std::make_shared<const std::atomic<bool>>(false);
  auto executor = co_await asio::this_coro::executor;
  auto core = std::make_shared<StreamCore>(executor, inputs.label, *inputs.emitter, std::move(inputs.chunks),
                                           inputs.stop, options);
  // Also when an abort unwinds the task: the queue is no longer drained and nothing more is sent.
  struct EndOfTask {
    std::shared_ptr<StreamCore> core;
    ~EndOfTask() { core->shutdown(); }
  } end_of_task{core};
  core->start_pump();

  StreamSupervisor supervisor(inputs.label);
  asio::steady_timer delay_timer(executor);
  for (;;) {
    if (inputs.stop->load()) co_return;
    ConnectionResult result = co_await core->run_connection(inputs.address, inputs.token);
    // Comes before the supervisor sees the outcome, so an aborted task neither logs nor schedules
    // a reconnect.
    co_await throw_if_aborted();
    auto effects = supervisor.on_outcome(result.outcome, result.connected_for, inputs.stop->load());
    for (auto& effect : effects) {
      if (auto* log = std::get_if<supervise::Log>(&effect)) {
        options.log(log->line);
      } else if (auto* emit = std::get_if<supervise::Emit>(&effect)) {
        inputs.emitter->emit(emit->event, std::move(emit->payload_json));
      } else if (auto* wait = std::get_if<supervise::Wait>(&effect)) {
        // The stop flag is looked at only after the wait; a stop during it ends the task by abort.
        delay_timer.expires_after(options.reconnect_wait(wait->delay));
        // as_tuple returns the timer's error instead of throwing it; the check that follows deals
        // with an abort.
        co_await delay_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await throw_if_aborted();
      } else {
        co_return;
      }
    }
  }
}

TaskHandle start_speech_stream(Runtime& runtime, StreamInputs inputs, StreamOptions options) {
  // Built before inputs is moved from in the next statement.
  std::string name = "stt stream (" + inputs.label + ")";
  return runtime.spawn(run_speech_stream(std::move(inputs), std::move(options)), std::move(name));
}

}  // namespace vocaro
