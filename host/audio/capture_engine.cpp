/*
 * Starting a call builds a pipeline for each side: a capture thread feeds a chunk queue, and a
 * speech stream reads it, with the mute relay in between on the user's side only. The threads also
 * fill two envelope rings that a single monitor task reads. LiveCall owns the threads, the task
 * handles and the two flags they share, so stopping or destroying it ends everything that start
 * set going.
 */
#include "audio/capture_engine.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "audio/call_monitor.hpp"
#include "audio/capture_worker.hpp"
#include "core/thread_name.hpp"
#include "speech/stream_address.hpp"

namespace vocaro {

boost::asio::awaitable<void> run_mute_relay(ChunkReceiver from_worker, ChunkSender to_stream,
                                            std::shared_ptr<const std::atomic<bool>> call_stop,
                                            std::shared_ptr<const std::atomic<bool>> muted) {
  for (;;) {
    auto chunk = co_await from_worker.take();
    if (!chunk) co_return;  // the worker has ended
    // Checked after the wait, so a chunk that was queued before the stop but taken after it is not
    // forwarded.
    if (call_stop->load(std::memory_order_relaxed)) co_return;
    // Muted chunks are still taken off the queue, so they neither pile up nor go out in a burst on
    // unmuting.
    if (muted->load(std::memory_order_relaxed)) continue;
    if (!to_stream.send(std::move(*chunk))) co_return;
  }
}

namespace {

struct Worker {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
};

class LiveCall final : public ActiveCall {
 public:
  LiveCall()
      : call_stop_(std::make_shared<std::atomic<bool>>(false)), muted_(std::make_shared<std::atomic<bool>>(false)) {}
  ~LiveCall() override { stop(); }

  // Runs again from the destructor, and after a failed start. A repeat does nothing new: joined
  // threads are no longer joinable and the task list is empty.
  void stop() override {
    call_stop_->store(true);
    for (auto& w : workers_) {
      w.stop->store(true);
      if (w.thread.joinable()) w.thread.join();
    }
    // Tasks are aborted only after the joins, when no worker can still be sending into their
    // queues.
    for (auto& t : tasks_) t.abort();
    tasks_.clear();
  }

  void set_muted(bool muted) override { muted_->store(muted); }

  std::shared_ptr<std::atomic<bool>> call_stop_;
  std::shared_ptr<std::atomic<bool>> muted_;
  std::vector<Worker> workers_;    // prospect first
  std::vector<TaskHandle> tasks_;  // prospect stream, mute relay, user stream, call monitor
};

}  // namespace

AudioCaptureEngine::AudioCaptureEngine(AudioSystem& audio, Runtime& runtime, EventEmitter& emitter,
                                       CaptureEngineOptions options)
    : audio_(audio), runtime_(runtime), emitter_(emitter), options_(std::move(options)) {
  // Filled in once here because the workers call the log without checking that it is set.
  if (!options_.log) options_.log = log_to_stderr;
}

Expected<std::unique_ptr<ActiveCall>> AudioCaptureEngine::start(const CallRequest& request) {
  auto call = std::make_unique<LiveCall>();
  const std::string address = build_stream_address(request.config);

  struct Side {
    const char* label;
    Direction direction;
    // Refers into the request, which outlives the loop; the worker's setup takes its own copy, as
    // the thread runs on after start returns.
    const std::optional<std::string>& device;
  };
  const Side sides[] = {{"prospect", Direction::Render, request.system_device},
                        {"user", Direction::Capture, request.mic_device}};
  // Created before the loop because each ring has two owners: its side's worker writes it and the
  // monitor, spawned last, reads it.
  auto prospect_envelope = std::make_shared<EnvelopeRing>();
  auto user_envelope = std::make_shared<EnvelopeRing>();
  for (const Side& side : sides) {
    auto [sender, receiver] = make_chunk_queue();
    auto worker_stop = std::make_shared<std::atomic<bool>>(false);
    CaptureWorkerSetup setup{side.label,
                             side.direction,
                             side.device,
                             std::move(sender),
                             worker_stop,
                             options_.log,
                             options_.poll_interval,
                             side.direction == Direction::Capture ? user_envelope : prospect_envelope,
                             options_.batch};
    // Creating a thread can throw. If the user's thread fails, the prospect's is already running
    // and must be stopped and joined before the error is returned.
    try {
      std::thread thread([&audio = audio_, setup = std::move(setup)]() mutable {
        set_current_thread_name("vo-capture-" + setup.label);
        run_capture_worker(audio, std::move(setup));
      });
      call->workers_.push_back({worker_stop, std::move(thread)});
    } catch (const std::system_error& e) {
      call->stop();  // what this start already started
      return fail("audio backend error: " + e.code().message());
    }

    ChunkReceiver stream_chunks = std::move(receiver);
    if (side.direction == Direction::Capture) {
      auto [relay_out, relay_in] = make_chunk_queue();
      call->tasks_.push_back(
          runtime_.spawn(run_mute_relay(std::move(stream_chunks), std::move(relay_out), call->call_stop_, call->muted_),
                         "mute relay"));
      // The speech stream now reads the relay's output. Levels are measured in the worker, ahead
      // of the relay, so the monitor still hears a muted user.
      stream_chunks = std::move(relay_in);
    }
    call->tasks_.push_back(start_speech_stream(
        runtime_,
        StreamInputs{side.label, &emitter_, address, request.config.token, std::move(stream_chunks), call->call_stop_},
        options_.stream));
  }
  CallMonitorInputs monitor;
  monitor.emitter = &emitter_;
  monitor.user = user_envelope;
  monitor.prospect = prospect_envelope;
  // The same flag the relay reads, so the health rules and the forwarding follow one mute state.
  monitor.muted = call->muted_;
  monitor.log = options_.log;
  call->tasks_.push_back(runtime_.spawn(run_call_monitor(std::move(monitor)), "call monitor"));
  return std::unique_ptr<ActiveCall>(std::move(call));
}

}  // namespace vocaro
