#pragma once
// The decisions of one speech stream while it streams, as a plain state machine: events go in with the
// time they happened, the actions to perform come out. It knows no socket, timer or thread, so any I/O
// driver (Beast here, another transport elsewhere) performs the same decisions, and tests drive it with
// a virtual clock.
//
// It lives as long as the stream: between connections it holds the audio captured meanwhile, keeping
// only the most recent part, and drops it all when the next connection opens.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "speech/supervisor.hpp"

namespace vocaro {

struct StreamLimits {
  // A keep-alive tick; it sends KeepAlive when no audio went out since the previous one.
  std::chrono::milliseconds keepalive_period{5000};
  // Nothing at all heard from the service (no message, no pong) for this long fails the connection;
  // a ping goes out after half of it.
  std::chrono::milliseconds silence_limit{20000};
  // A message that has not been written out after this long fails the connection.
  std::chrono::milliseconds write_limit{10000};
  // Audio that has waited this long to be sent is dropped: it is stale for a live transcript, and the
  // wait must not grow memory while the service cannot be reached (2 s is 64,000 bytes).
  std::chrono::milliseconds backlog_limit{2000};
  // A transport that cannot send pings (WinHTTP's WebSocket API) proves the link only by what the service
  // sends, and the service answers audio, not KeepAlive: silence then counts only from the first audio
  // sent after the service was last heard, so a muted side is not taken for a dead link.
  bool can_ping = true;
};

namespace stream {
using TimePoint = std::chrono::steady_clock::time_point;
using Bytes = std::vector<std::uint8_t>;  // one audio chunk

// Events.
struct Connected {};     // the upgrade succeeded
struct ChunkAvailable {  // one chunk taken from the side's queue
  Bytes chunk;
};
struct AudioEnded {};     // the queue's writer has gone; every chunk was handed in
struct MessageReceived {  // a text message from the service
  std::string text;
};
struct Pong {};           // any other frame from the service: pong, ping, binary
struct ServiceClosed {};  // a close frame, or the service ended the stream
struct ReceiveFailed {
  std::string error;
};
struct Timer {};  // the time asked for by next_deadline() has come
struct WriteDone {};
struct WriteFailed {
  std::string error;
};
struct WriteTimedOut {};  // for transports that time out writes themselves
struct Stop {};           // the call's stop flag is set
using Event = std::variant<Connected, ChunkAvailable, AudioEnded, MessageReceived, Pong, ServiceClosed, ReceiveFailed,
                           Timer, WriteDone, WriteFailed, WriteTimedOut, Stop>;

// Actions. At most one Send, SendText or Ping is outstanding: the next comes after WriteDone.
struct Log {
  std::string line;
  bool operator==(const Log&) const = default;
};
struct Send {  // one binary message
  Bytes chunk;
  bool operator==(const Send&) const = default;
};
struct SendText {
  std::string text;
  bool operator==(const SendText&) const = default;
};
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Deliver {  // to the transcript handler
  std::string text;
  bool operator==(const Deliver&) const = default;
};
// Both end the connection: drop it and cancel whatever is pending on it, sending nothing more.
struct Close {
  ConnectionOutcome::Kind kind;
  bool operator==(const Close&) const = default;
};
struct Fail {
  std::string error;
  bool operator==(const Fail&) const = default;
};
using Action = std::variant<Log, Send, SendText, Ping, Deliver, Close, Fail>;
}  // namespace stream

// First `limit` characters of UTF-8 text, never splitting a character.
std::string_view first_characters(std::string_view text, std::size_t limit);

class StreamMachine {
 public:
  StreamMachine(std::string label, StreamLimits limits = {});

  // `now` is when the event happened, on a monotonic clock.
  std::vector<stream::Action> handle(stream::Event event, stream::TimePoint now);

  // When the driver must next deliver Timer; nothing while no connection is open.
  std::optional<stream::TimePoint> next_deadline() const;

  bool connected() const { return phase_ != Phase::disconnected; }
  // Audio waiting to be sent, in bytes.
  std::uint64_t backlog_bytes() const { return backlog_bytes_; }

 private:
  enum class Phase { disconnected, streaming, closing };
  enum class Write { none, audio, text, ping };
  struct Waiting {
    stream::Bytes chunk;
    stream::TimePoint since;
  };

  void on_chunk(stream::Bytes chunk, stream::TimePoint now, std::vector<stream::Action>& out);
  void on_timer(stream::TimePoint now, std::vector<stream::Action>& out);
  void on_write_done(stream::TimePoint now, std::vector<stream::Action>& out);
  void on_connected(stream::TimePoint now, std::vector<stream::Action>& out);
  // Starts the next write when none is outstanding.
  void next_write(stream::TimePoint now, std::vector<stream::Action>& out);
  void close_stream(ConnectionOutcome::Kind kind, stream::TimePoint now, std::vector<stream::Action>& out);
  void end(stream::Action ending, std::vector<stream::Action>& out);
  void drop_stale(stream::TimePoint now);
  void heard(stream::TimePoint now);

  std::string label_;
  StreamLimits limits_;
  Phase phase_ = Phase::disconnected;

  // For the whole stream.
  std::deque<Waiting> backlog_;
  std::uint64_t backlog_bytes_ = 0;
  std::uint64_t dropped_bytes_ = 0;  // dropped as stale since the last line that reported it
  bool audio_ended_ = false;

  // Per connection.
  std::uint64_t bytes_sent_ = 0;
  std::uint32_t chunks_sent_ = 0;
  bool audio_since_tick_ = false;
  stream::TimePoint next_tick_{};
  // Since when the service's silence counts against it; nothing while silence is expected.
  std::optional<stream::TimePoint> silent_since_;
  bool pinged_ = false;
  bool ping_owed_ = false;
  bool stop_owed_ = false;
  Write writing_ = Write::none;
  stream::TimePoint write_started_{};
  ConnectionOutcome::Kind closing_kind_ = ConnectionOutcome::Kind::stop_requested;
};

}  // namespace vocaro
