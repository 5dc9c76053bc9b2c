#include "speech/speech_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <variant>

#include "core/event_emitter.hpp"
#include "speech/connection.hpp"
#include "speech/supervisor.hpp"

namespace vocaro {
namespace {

namespace asio = boost::asio;

std::shared_ptr<asio::ssl::context> system_tls() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

void fill_defaults(StreamOptions& options) {
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  if (!options.reconnect_wait) {
    options.reconnect_wait = [](std::chrono::milliseconds delay) -> std::chrono::steady_clock::duration { return delay; };
  }
  if (!options.log) options.log = log_to_stderr;
}

}  // namespace

void log_to_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::cerr << text << std::flush;
}

asio::awaitable<void> run_speech_stream(StreamInputs inputs, StreamOptions options) {
  fill_defaults(options);
  if (!inputs.stop) inputs.stop = std::make_shared<const std::atomic<bool>>(false);
  ConnectionContext context{inputs.label, *inputs.emitter, inputs.chunks, *inputs.stop, options,
                            [&]() -> asio::ssl::context& {
                              if (!options.tls) options.tls = system_tls();
                              return *options.tls;
                            }};
  StreamSupervisor supervisor(inputs.label);
  asio::steady_timer delay_timer(co_await asio::this_coro::executor);

  for (;;) {
    if (inputs.stop->load()) co_return;
    auto started = options.now();
    ConnectionOutcome outcome = co_await run_connection(context, inputs.address, inputs.token);
    co_await throw_if_aborted();
    auto effects = supervisor.on_outcome(outcome, options.now() - started, inputs.stop->load());
    for (auto& effect : effects) {
      if (auto* log = std::get_if<supervise::Log>(&effect)) {
        options.log(log->line);
      } else if (auto* emit = std::get_if<supervise::Emit>(&effect)) {
        inputs.emitter->emit(emit->event, std::move(emit->payload_json));
      } else if (auto* wait = std::get_if<supervise::Wait>(&effect)) {
        // The stop flag is looked at only after the wait; a stop during it ends the task by abort.
        delay_timer.expires_after(options.reconnect_wait(wait->delay));
        co_await delay_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await throw_if_aborted();
      } else {
        co_return;
      }
    }
  }
}

TaskHandle start_speech_stream(Runtime& runtime, StreamInputs inputs, StreamOptions options) {
  std::string name = "stt stream (" + inputs.label + ")";
  return runtime.spawn(run_speech_stream(std::move(inputs), std::move(options)), std::move(name));
}

}  // namespace vocaro
