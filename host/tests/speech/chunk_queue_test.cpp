/*
 * Checks the queue that carries audio chunks from a sender to a receiver: order, the difference
 * between empty and ended, and what happens when either side goes away or a wait is cancelled.
 * Most cases run on one thread and poll; one pits a writer thread against a coroutine that takes
 * chunks on an io_context.
 */
#include "speech/chunk_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

namespace vocaro {
namespace {

namespace asio = boost::asio;

// Spreads the low 24 bits over three bytes, lowest first, so each number below 2^24 gives a
// distinct chunk: 199999 is 0x030D3F and becomes 3F 0D 03.
AudioChunk chunk_of(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16)};
}

TEST(ChunkQueue, TellsEmptyFromWriterGone) {
  auto [sender, receiver] = make_chunk_queue();
  EXPECT_FALSE(receiver.try_take());
  EXPECT_FALSE(receiver.finished());
  ASSERT_TRUE(sender.send({1, 2}));
  ASSERT_TRUE(sender.send({}));
  ASSERT_TRUE(sender.send({3}));
  sender.close();
  EXPECT_FALSE(sender.send({4})) << "a closed sender accepts nothing";
  // Chunks sent before the writer left are still delivered, in order, empty ones included.
  EXPECT_FALSE(receiver.finished());
  EXPECT_EQ(receiver.try_take(), AudioChunk({1, 2}));
  EXPECT_EQ(receiver.try_take(), AudioChunk{});
  EXPECT_EQ(receiver.try_take(), AudioChunk({3}));
  EXPECT_FALSE(receiver.try_take());
  EXPECT_TRUE(receiver.finished());
}

TEST(ChunkQueue, SendFailsOnlyOnceTheReceiverIsGone) {
  // The pair is moved into separate objects so that the inner scope can destroy the receiver while
  // the sender lives on.
  auto queue = make_chunk_queue();
  ChunkSender sender = std::move(queue.first);
  {
    ChunkReceiver receiver = std::move(queue.second);
    EXPECT_TRUE(sender.send({1}));
  }
  EXPECT_FALSE(sender.send({2}));
}

TEST(ChunkQueue, DroppingTheSenderEndsTheStream) {
  auto [sender, receiver] = make_chunk_queue();
  { ChunkSender gone = std::move(sender); }
  EXPECT_TRUE(receiver.finished());
}

TEST(ChunkQueue, ReaderTaskReceivesEverythingFromAnotherThreadInOrder) {
  constexpr std::uint32_t total = 200000;
  asio::io_context io;
  auto [sender, receiver] = make_chunk_queue();
  std::uint32_t received = 0;
  bool in_order = true;
  asio::co_spawn(
      io,
      [&receiver = receiver, &received, &in_order]() -> asio::awaitable<void> {
        // take() yields no value once the sender is closed and the queue is drained, which ends
        // the loop. An empty chunk is still a value and would not end it.
        while (auto chunk = co_await receiver.take()) {
          in_order = in_order && *chunk == chunk_of(received);
          ++received;
        }
      },
      asio::detached);
  // The writer runs while the reader repeatedly drains the queue and parks, to catch lost wake-ups.
  std::thread writer([&sender = sender] {
    for (std::uint32_t i = 0; i < total; ++i) {
      if (!sender.send(chunk_of(i))) return;
      if (i % 1024 == 0) std::this_thread::yield();
    }
    // Without this the reader would stay parked after the last chunk and io.run() would not
    // return.
    sender.close();
  });
  io.run();  // returns once the reader has seen the end: a parked reader keeps the loop alive
  writer.join();
  EXPECT_EQ(received, total);
  EXPECT_TRUE(in_order);
}

TEST(ChunkQueue, CancelledWaitCompletesAbortedAndLeavesTheQueueUsable) {
  asio::io_context io;
  auto [sender, receiver] = make_chunk_queue();
  asio::cancellation_signal cancel;
  std::vector<boost::system::error_code> results;
  receiver.async_wait(asio::bind_cancellation_slot(
      cancel.slot(), asio::bind_executor(io, [&](boost::system::error_code ec) { results.push_back(ec); })));
  io.poll();
  EXPECT_TRUE(results.empty()) << "nothing to take yet";
  cancel.emit(asio::cancellation_type::terminal);
  // The cancelled handler is bound to `io`, so it runs in this poll and not inside emit.
  io.poll();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], asio::error::operation_aborted);

  // A later send wakes a new wait, not the cancelled one.
  receiver.async_wait(asio::bind_executor(io, [&](boost::system::error_code ec) { results.push_back(ec); }));
  ASSERT_TRUE(sender.send({7}));
  // The previous poll ran out of work, which leaves the io_context stopped. Without the restart
  // the next poll would return at once and the second handler would not run.
  io.restart();
  io.poll();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1]);
  EXPECT_EQ(receiver.try_take(), AudioChunk({7}));
}

}  // namespace
}  // namespace vocaro
