#pragma once
// One side's speech stream: keeps one WebSocket connection at a time to the speech service, forwards
// the side's audio chunks, hands result messages to the transcript handler, and reconnects with
// back-off until it gives up and tells the user.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "speech/chunk_queue.hpp"
#include "speech/runtime.hpp"

namespace boost::asio::ssl {
class context;
}

namespace vocaro {

class EventEmitter;

using LogSink = std::function<void(std::string_view line)>;

// Writes the line and a newline to standard error.
void log_to_stderr(std::string_view line);

// The name lookup of a connection: the addresses of `host`, or an error. `done` is called once, from
// any thread while the runtime lives, or never: the connection stops waiting for it at the connect
// limit either way.
struct ResolveResult {
  boost::system::error_code error;
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
};
using Resolver = std::function<void(boost::asio::any_io_executor executor, const std::string& host,
                                    const std::string& port, std::function<void(ResolveResult)> done)>;

// Timings and seams. The defaults are the product's; tests about other things shorten them.
struct StreamOptions {
  std::chrono::milliseconds keepalive_period{5000};
  // Opening a connection (name lookup, TCP, TLS, upgrade) that takes longer than this fails.
  std::chrono::milliseconds connect_limit{10000};
  // A connected service that sends nothing at all for this long (not even a pong to the ping sent
  // after half of it) has gone away without closing; the connection fails.
  std::chrono::milliseconds silence_limit{20000};
  // A message not written out after this long (the service stopped taking data) fails the connection.
  std::chrono::milliseconds write_limit{10000};
  // Audio waiting longer than this to be sent is dropped (while disconnected or while sending stalls).
  std::chrono::milliseconds backlog_limit{2000};
  // Measures time for the connection's decisions and how long it stayed up; empty means the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // How long to really wait for a nominal reconnect delay; empty means exactly that delay.
  std::function<std::chrono::steady_clock::duration(std::chrono::milliseconds)> reconnect_wait;
  // Name lookup; empty means the system's resolver.
  Resolver resolve;
  // Diagnostics sink; empty means standard error.
  LogSink log;
  // TLS settings for wss; empty means the system's certificate store with peer and host checks.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

struct StreamInputs {
  std::string label;                              // "user" or "prospect"
  EventEmitter* emitter;                          // must outlive the task
  std::string address;                            // from build_stream_address
  std::string token;                              // never logged
  ChunkReceiver chunks;                           // owned by the task for its whole life
  std::shared_ptr<const std::atomic<bool>> stop;  // the call stop flag
};

// Any thread. Starts the stream on the runtime; abort the handle to end it at its next suspension
// point, after which nothing more is sent.
TaskHandle start_speech_stream(Runtime& runtime, StreamInputs inputs, StreamOptions options = {});

// The task itself, for callers that drive their own executor.
boost::asio::awaitable<void> run_speech_stream(StreamInputs inputs, StreamOptions options);

}  // namespace vocaro
