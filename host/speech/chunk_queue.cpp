#include "speech/chunk_queue.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vocaro {
namespace detail {

// A linked list with a stub head: the writer only touches the tail, the reader only the head, so the
// two ends share nothing but atomics. A parked reader leaves its waker behind `waiting_`; whoever
// flips that flag back to false owns the waker and fires it exactly once.
class ChunkQueueState {
 public:
  ChunkQueueState() : head_(new Node), tail_(head_) {}
  ~ChunkQueueState() {
    while (head_ != nullptr) {
      Node* next = head_->next.load(std::memory_order_relaxed);
      delete head_;
      head_ = next;
    }
  }
  ChunkQueueState(const ChunkQueueState&) = delete;
  ChunkQueueState& operator=(const ChunkQueueState&) = delete;

  bool push(AudioChunk chunk) {
    if (reader_gone_.load(std::memory_order_acquire) || writer_gone_.load(std::memory_order_relaxed)) {
      return false;
    }
    Node* node = new Node;
    node->chunk = std::move(chunk);
    tail_->next.store(node, std::memory_order_seq_cst);
    tail_ = node;
    wake({});
    return true;
  }

  void close_writer() {
    if (writer_gone_.exchange(true, std::memory_order_seq_cst)) return;
    wake({});
  }

  void close_reader() { reader_gone_.store(true, std::memory_order_release); }

  std::optional<AudioChunk> pop() {
    Node* next = head_->next.load(std::memory_order_acquire);
    if (next == nullptr) return std::nullopt;
    AudioChunk chunk = std::move(next->chunk);
    delete head_;
    head_ = next;
    return chunk;
  }

  bool ready() const {
    // Writer-gone first: seeing it guarantees every earlier push is visible too.
    bool gone = writer_gone_.load(std::memory_order_seq_cst);
    return gone || head_->next.load(std::memory_order_seq_cst) != nullptr;
  }

  bool finished() const {
    bool gone = writer_gone_.load(std::memory_order_acquire);
    return gone && head_->next.load(std::memory_order_acquire) == nullptr;
  }

  void park(ChunkWaiter waiter) {
    waiter_ = std::move(waiter);
    waiting_.store(true, std::memory_order_seq_cst);
    // A push between our last look and the store above would have found nobody waiting.
    if (ready()) wake({});
  }

  void wake(boost::system::error_code ec) {
    if (!waiting_.load(std::memory_order_seq_cst)) return;
    if (!waiting_.exchange(false, std::memory_order_seq_cst)) return;
    ChunkWaiter waiter = std::move(waiter_);
    std::move(waiter)(ec);
  }

 private:
  struct Node {
    std::atomic<Node*> next{nullptr};
    AudioChunk chunk;
  };

  Node* head_;  // reader side: the last taken node (or the stub)
  Node* tail_;  // writer side
  std::atomic<bool> writer_gone_{false};
  std::atomic<bool> reader_gone_{false};
  std::atomic<bool> waiting_{false};
  ChunkWaiter waiter_;
};

void start_chunk_wait(const std::shared_ptr<ChunkQueueState>& state, boost::asio::cancellation_slot slot,
                      ChunkWaiter waiter) {
  if (state->ready()) {
    std::move(waiter)(boost::system::error_code{});
    return;
  }
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<ChunkQueueState>(state)](boost::asio::cancellation_type type) {
      if (type == boost::asio::cancellation_type::none) return;
      if (auto s = weak.lock()) s->wake(boost::asio::error::operation_aborted);
    });
  }
  state->park(std::move(waiter));
}

}  // namespace detail

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkSender::~ChunkSender() { close(); }

bool ChunkSender::send(AudioChunk chunk) { return state_ != nullptr && state_->push(std::move(chunk)); }

void ChunkSender::close() {
  if (state_ != nullptr) state_->close_writer();
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    if (state_ != nullptr) state_->close_reader();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() {
  if (state_ != nullptr) state_->close_reader();
}

std::optional<AudioChunk> ChunkReceiver::try_take() { return state_->pop(); }

bool ChunkReceiver::finished() const { return state_->finished(); }

boost::asio::awaitable<std::optional<AudioChunk>> ChunkReceiver::take() {
  for (;;) {
    if (auto chunk = try_take()) co_return chunk;
    if (finished()) co_return std::nullopt;
    auto [ec] = co_await async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);
  }
}

std::pair<ChunkSender, ChunkReceiver> make_chunk_queue() {
  auto state = std::make_shared<detail::ChunkQueueState>();
  return {ChunkSender(state), ChunkReceiver(state)};
}

}  // namespace vocaro
