#pragma once
// What every I/O driver of a speech stream shares: the stream's state on its executor, which feeds the
// stream machine and performs its actions on the open connection. Each platform's driver (beast/ on
// Linux, winhttp/ on Windows) opens the connections and implements Link. Internal to the stream.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/chunk_queue.hpp"
#include "speech/speech_stream.hpp"
#include "speech/stream_address.hpp"
#include "speech/stream_machine.hpp"
#include "speech/supervisor.hpp"

namespace vocaro {

// An open WebSocket as the stream sees it, implemented by the driver. Its completions go to
// StreamCore::feed on the stream's executor.
class Link {
 public:
  virtual ~Link() = default;
  virtual void start_reading() = 0;
  virtual void send(bool binary, std::shared_ptr<const std::string> payload) = 0;
  virtual void ping() = 0;
  // Cancels everything pending on the socket and closes it; later completions are ignored.
  virtual void drop() = 0;
};

struct ConnectionResult {
  ConnectionOutcome outcome;
  // How long the connection stayed up after its upgrade; nothing when it never got that far.
  std::optional<std::chrono::steady_clock::duration> connected_for;
};

// A stream's state on its executor, shared by its task and the completions of its operations. The
// chunk queue is drained into the machine for the stream's whole life, connected or not, so audio
// waiting for a connection is bounded by the machine's backlog limit rather than by the outage.
class StreamCore : public std::enable_shared_from_this<StreamCore> {
 public:
  // `options` must have every seam filled in.
  StreamCore(boost::asio::any_io_executor executor, std::string label, EventEmitter& emitter, ChunkReceiver chunks,
             std::shared_ptr<const std::atomic<bool>> stop, StreamOptions options);

  // Runtime thread only, as every member.
  void start_pump();
  // The task is ending: nothing more is taken, fed or sent.
  void shutdown();

  // Opens one connection and streams on it until its outcome. Throws operation_aborted on abort.
  // Defined by the platform's driver.
  boost::asio::awaitable<ConnectionResult> run_connection(std::string_view address, std::string_view token);

  // For links: an event of the open connection.
  void feed(stream::Event event);
  bool stop_requested() const { return stop_->load(); }
  const StreamOptions& options() const { return options_; }

 private:
  void arm_pump();
  void drain_queue();
  void perform(std::vector<stream::Action> actions);
  void arm_deadline();
  boost::asio::awaitable<ConnectionResult> stream_on(std::shared_ptr<Link> link);

  boost::asio::any_io_executor executor_;
  std::string label_;
  EventEmitter& emitter_;
  ChunkReceiver chunks_;
  std::shared_ptr<const std::atomic<bool>> stop_;
  StreamOptions options_;
  StreamMachine machine_;

  bool over_ = false;
  boost::asio::cancellation_signal pump_cancel_;
  std::shared_ptr<Link> link_;  // while a connection streams
  bool stop_fed_ = false;
  std::optional<ConnectionOutcome> outcome_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer deadline_;
  std::optional<std::chrono::steady_clock::time_point> armed_for_;
};

// Whether the platform's driver can send WebSocket pings; defined by the driver.
extern const bool driver_can_ping;

// Ends the calling coroutine (operation_aborted) once its task has been aborted.
boost::asio::awaitable<void> throw_if_aborted();

// Where a driver connects for `address`, or the failure that ends the attempt before any I/O: an
// address that is not a stream address, or a token that cannot go in a header.
Expected<StreamEndpoint> connection_target(std::string_view address, std::string_view token);

}  // namespace vocaro
