#pragma once
// Audio chunks from one producer thread to one consumer task on the runtime. Unbounded on purpose:
// a capture thread must never wait on the network, and the stream drops stale backlog itself.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vocaro {

using AudioChunk = std::vector<std::uint8_t>;

namespace detail {

class ChunkQueueState;

// A move-only callback that fires once: the parked reader's way back to its own executor.
class ChunkWaiter {
 public:
  ChunkWaiter() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, ChunkWaiter>) ChunkWaiter(F f)
      : impl_(std::make_unique<Impl<F>>(std::move(f))) {}  // NOLINT: implicit by design
  explicit operator bool() const { return impl_ != nullptr; }
  void operator()(boost::system::error_code ec) {
    auto impl = std::move(impl_);
    impl->call(ec);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(boost::system::error_code ec) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F function) : f(std::move(function)) {}
    void call(boost::system::error_code ec) override { f(ec); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

void start_chunk_wait(const std::shared_ptr<ChunkQueueState>& state, boost::asio::cancellation_slot slot,
                      ChunkWaiter waiter);

}  // namespace detail

// The writing end. Destroying it (or close()) tells the reader that no chunk will follow.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<detail::ChunkQueueState> state) : state_(std::move(state)) {}
  ChunkSender(ChunkSender&&) noexcept = default;
  ChunkSender& operator=(ChunkSender&& other) noexcept;
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;
  ~ChunkSender();

  // One thread at a time. Never blocks; false (and the chunk dropped) once the receiver is gone.
  bool send(AudioChunk chunk);
  // Same thread as send. Ends the stream of chunks; later sends fail.
  void close();

 private:
  std::shared_ptr<detail::ChunkQueueState> state_;
};

// The reading end; all members run on the reader's executor (one task at a time).
class ChunkReceiver {
 public:
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkQueueState> state) : state_(std::move(state)) {}
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver();

  // The oldest waiting chunk, or nothing when none is waiting right now.
  std::optional<AudioChunk> try_take();
  // True once the writer has gone and every chunk it sent has been taken.
  bool finished() const;

  // Completes with no error as soon as a chunk is waiting or the writer has gone (then try_take or
  // finished tell which), or with operation_aborted when cancelled through the token's slot. It
  // completes on the token's associated executor, so bind callbacks to the reader's. One wait at a time.
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
        [state = state_](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          // Keep the handler's context alive while it waits for another thread to wake it.
          auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                          boost::asio::execution::outstanding_work.tracked);
          detail::start_chunk_wait(
              state, slot, [h = std::move(handler), work = std::move(work)](boost::system::error_code ec) mutable {
                // Called from the writer thread too, so completion always goes through a post.
                boost::asio::post(work, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
              });
        },
        token);
  }

  // The next chunk, waiting for it when needed; nothing once the writer has gone and all is taken.
  boost::asio::awaitable<std::optional<AudioChunk>> take();

 private:
  std::shared_ptr<detail::ChunkQueueState> state_;
};

// Any thread. A fresh queue; hand the sender to the producer and the receiver to the consumer task.
std::pair<ChunkSender, ChunkReceiver> make_chunk_queue();

}  // namespace vocaro
