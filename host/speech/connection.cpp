#include "speech/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/event_emitter.hpp"
#include "speech/transcript.hpp"

namespace vocaro {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

// Waits that return their error as a value do not throw when cancelled, so callers use this after
// them to unwind.
asio::awaitable<void> throw_if_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

Expected<StreamEndpoint> connection_target(std::string_view address, std::string_view token) {
  auto endpoint = parse_stream_address(address);
  if (!endpoint) return fail("address: " + endpoint.error());
  // A header value may hold tab but no other control byte.
  for (char ch : token) {
    // Where char is signed, byte 0xC3 would be -61 and be refused as a control byte; the cast
    // keeps it at 195.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return fail("websocket handshake: the token cannot be sent as a header value");
    }
  }
  return endpoint;
}

// Members are initialised in declaration order, so `label_` and `options_` must stay declared
// before `machine_`, which reads them here.
StreamCore::StreamCore(asio::any_io_executor executor, std::string label, EventEmitter& emitter, ChunkReceiver chunks,
                       std::shared_ptr<const std::atomic<bool>> stop, StreamOptions options)
    : executor_(executor),
      label_(std::move(label)),
      emitter_(emitter),
      chunks_(std::move(chunks)),
      stop_(std::move(stop)),
      options_(std::move(options)),
      machine_(label_, StreamLimits{options_.keepalive_period, options_.silence_limit, options_.write_limit,
                                    options_.backlog_limit, driver_can_ping}),
      wake_(executor),
      deadline_(executor) {
  wake_.expires_at(std::chrono::steady_clock::time_point::max());
}

void StreamCore::start_pump() { arm_pump(); }

void StreamCore::arm_pump() {
  // The wake-up must come back on this executor: the writer thread only posts it.
  chunks_.async_wait(asio::bind_executor(
      executor_, asio::bind_cancellation_slot(pump_cancel_.slot(), [self = shared_from_this()](error_code ec) {
        if (self->over_ || ec) return;
        self->drain_queue();
        // Once the writer has gone and the queue is empty, a wait completes at once, so rearming
        // then would spin forever.
        if (!self->chunks_.finished()) self->arm_pump();
      })));
}

void StreamCore::drain_queue() {
  while (auto chunk = chunks_.try_take()) feed(stream::ChunkAvailable{std::move(*chunk)});
  // Each drain after the end feeds this again, for instance when a later connection starts, so the
  // machine can see it repeatedly.
  if (chunks_.finished()) feed(stream::AudioEnded{});
}

void StreamCore::shutdown() {
  // Set first, because handlers already queued with success cannot be cancelled and must find the
  // flag.
  over_ = true;
  pump_cancel_.emit(asio::cancellation_type::terminal);
  if (link_) link_->drop();
  link_.reset();
  deadline_.cancel();
  wake_.cancel();
}

void StreamCore::feed(stream::Event event) {
  if (over_) return;
  perform(machine_.handle(std::move(event), options_.now()));
  // The stop flag is looked at after every event of an open connection.
  if (link_ && !stop_fed_ && stop_->load()) {
    // Stop is fed once per connection; stream_on() clears the flag, so a later connection is told
    // as well.
    stop_fed_ = true;
    perform(machine_.handle(stream::Stop{}, options_.now()));
  }
  arm_deadline();
}

// After a verdict `link_` is empty, so any writes left in the same batch are skipped.
void StreamCore::perform(std::vector<stream::Action> actions) {
  for (auto& action : actions) {
    if (auto* log = std::get_if<stream::Log>(&action)) {
      options_.log(log->line);
    } else if (auto* chunk = std::get_if<stream::Send>(&action)) {
      if (link_) link_->send(true, std::make_shared<const std::string>(chunk->chunk.begin(), chunk->chunk.end()));
    } else if (auto* text = std::get_if<stream::SendText>(&action)) {
      if (link_) link_->send(false, std::make_shared<const std::string>(std::move(text->text)));
    } else if (std::holds_alternative<stream::Ping>(action)) {
      if (link_) link_->ping();
    } else if (auto* deliver = std::get_if<stream::Deliver>(&action)) {
      handle_transcript(emitter_, label_, deliver->text);
    } else {
      if (auto* close = std::get_if<stream::Close>(&action)) {
        outcome_ = ConnectionOutcome{close->kind, {}};
      } else {
        outcome_ = ConnectionOutcome::failure(std::get<stream::Fail>(action).error);
      }
      // The verdict cancels whatever is pending: a stalled write included.
      if (link_) link_->drop();
      link_.reset();
      // Wakes stream_on(). If it is not waiting yet, its loop sees `outcome_` and never sleeps.
      wake_.cancel();
    }
  }
}

void StreamCore::arm_deadline() {
  auto due = machine_.next_deadline();
  if (due == armed_for_) return;
  armed_for_ = due;
  if (!due) {
    deadline_.cancel();
    return;
  }
  // Only the difference is passed on, as the machine's times come from `options_.now()`: due at 12
  // s with now at 9.5 s waits 2.5 s. An overdue deadline fires at once.
  deadline_.expires_after(*due - options_.now());
  deadline_.async_wait([self = shared_from_this(), due](error_code ec) {
    // An expiry already queued when the deadline moved still arrives without an error; comparing
    // `due` discards it.
    if (ec || self->over_ || self->armed_for_ != due) return;
    // Cleared so that arm_deadline() does not mistake an equal new deadline for one still running.
    self->armed_for_.reset();
    self->feed(stream::Timer{});
  });
}

asio::awaitable<ConnectionResult> StreamCore::stream_on(std::shared_ptr<Link> link) {
  // Also when an abort unwinds this coroutine: nothing more is sent on the socket.
  struct Dropper {
    StreamCore& core;
    ~Dropper() {
      if (core.link_) core.link_->drop();
      core.link_.reset();
    }
  } dropper{*this};

  // What the writer queued until now is the backlog the connection drops.
  drain_queue();
  auto connected_at = options_.now();
  link_ = link;
  stop_fed_ = false;
  outcome_.reset();
  feed(stream::Connected{});
  // The page learns the side is heard again, also when nobody speaks for a while.
  emitter_.emit("vo:stt-connected", "\"" + label_ + "\"");
  if (link_) link_->start_reading();
  while (!outcome_) {
    wake_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await wake_.async_wait(use_tuple);
    co_await throw_if_aborted();
  }
  co_return ConnectionResult{*outcome_, options_.now() - connected_at};
}

}  // namespace vocaro