#pragma once
// The speech stream tests' fixture: a stream on a real runtime, its log lines, events and reconnect
// waits recorded, against the in-process stand-in service. Shared by the tests of every driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/event_emitter.hpp"
#include "fake_speech_service.hpp"
#include "speech/speech_stream.hpp"

namespace vocaro::speech_test {

using namespace std::chrono_literals;
using testing::FakeSpeechService;
using Behaviour = FakeSpeechService::Behaviour;
using Connections = std::vector<FakeSpeechService::Connection>;

inline const std::string keep_alive = R"({"type":"KeepAlive"})";
inline const std::string close_stream = R"({"type":"CloseStream"})";
inline const std::string give_up_payload =
    "\"We lost the user audio and couldn't reconnect. Please end the call and start again.\"";

// The bytes step by 7 modulo 256, so seed 250 gives 250, 1, 8. Chunks with different seeds differ
// from their first byte, which exposes a swap.
inline AudioChunk pcm(std::size_t bytes, std::uint8_t seed) {
  AudioChunk chunk(bytes);
  for (std::size_t i = 0; i < bytes; ++i) chunk[i] = static_cast<std::uint8_t>(seed + i * 7);
  return chunk;
}

inline std::size_t binaries(const FakeSpeechService::Connection& connection) {
  std::size_t count = 0;
  for (const auto& message : connection.received) count += message.binary;
  return count;
}

// A port nothing listens on.
inline std::string refused_address() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, and closing the acceptor leaves that port without a
  // listener.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return "ws://127.0.0.1:" + std::to_string(port) + "/listen";
}

class SpeechStreamTest : public ::testing::Test {
 protected:
  struct Recorder : EventEmitter {
    explicit Recorder(SpeechStreamTest& owner) : test(owner) {}
    void emit(std::string_view event, std::string payload) noexcept override {
      {
        std::lock_guard lock(test.mutex_);
        // Kept apart: each connection announces itself, which most tests do not look at.
        if (event == "vo:stt-connected") {
          test.connected_.push_back(std::move(payload));
        } else {
          test.events_.emplace_back(std::string(event), std::move(payload));
        }
      }
      test.changed_.notify_all();
    }
    SpeechStreamTest& test;
  };

  // The stream has to end before the members go, because its callbacks write to them through this
  // object.
  void TearDown() override {
    task_.abort();
    EXPECT_TRUE(task_.wait_for(30s));
    for (const auto& line : lines()) EXPECT_EQ(line.find(token_), std::string::npos) << line;
  }

  // Test timings: real keep-alive and limits unless a test shortens them; reconnect waits recorded and
  // cut to a millisecond.
  StreamOptions options() {
    StreamOptions options;
    options.log = [this](std::string_view line) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }
      changed_.notify_all();
    };
    // This does not notify changed_, so read waits() only once a line, an event or the end of the
    // task shows that the wait has begun.
    options.reconnect_wait = [this](std::chrono::milliseconds delay) -> std::chrono::steady_clock::duration {
      std::lock_guard lock(mutex_);
      waits_.push_back(delay);
      return 1ms;
    };
    return options;
  }

  void start(const std::string& address, StreamOptions options) {
    auto [sender, receiver] = make_chunk_queue();
    sender_.emplace(std::move(sender));
    start(address, std::move(receiver), std::move(options));
  }

  // For tests that fill the queue before the stream exists.
  void start(const std::string& address, ChunkReceiver receiver, StreamOptions options) {
    task_ = start_speech_stream(runtime_, {"user", &emitter_, address, token_, std::move(receiver), stop_},
                                std::move(options));
  }

  // Counts every recorded line equal to the whole text, old ones included, so a second connection
  // is awaited with count 2.
  bool wait_for_lines(const std::string& line, std::size_t count = 1, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line)) >= count;
    });
  }

  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return events_.size() >= count; });
  }

  // Returns once the runtime has finished what it was doing, e.g. the backlog pass after "connected".
  void sync_runtime() {
    std::promise<void> done;
    boost::asio::post(runtime_.executor(), [&] { done.set_value(); });
    done.get_future().wait();
  }

  // The stream logs this line before it drops the backlog. Without the sync, a chunk sent right
  // after the line could be dropped too.
  void wait_connected(std::size_t count = 1) {
    ASSERT_TRUE(wait_for_lines("[vo-diag] user deepgram socket connected", count));
    sync_runtime();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> lines_containing(const std::string& part) {
    std::vector<std::string> found;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of "vo:stt-connected", one per connection that got through its upgrade.
  std::vector<std::string> connected() {
    std::lock_guard lock(mutex_);
    return connected_;
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> connected_;
  std::vector<std::chrono::milliseconds> waits_;

  // Declared after the vectors and the mutex, so it is destroyed before them.
  Runtime runtime_;
  Recorder emitter_{*this};
  std::string token_ = "tok-7f3a-SECRET";
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<ChunkSender> sender_;
  TaskHandle task_;
};

// The log text of a connection refused at the TCP level, as the platform's driver words it.
std::string refused_connection_error();

}  // namespace vocaro::speech_test
