#include "audio/capture_engine.hpp"

#include <array>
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

// One side's capture thread and the tasks that carry its audio to the speech service.
struct SideParts {
  Worker worker;
  std::vector<TaskHandle> tasks;  // the user's mute relay, then the side's speech stream

  void stop() {
    if (worker.stop) worker.stop->store(true);
    if (worker.thread.joinable()) worker.thread.join();
    for (auto& t : tasks) t.abort();
    tasks.clear();
  }
};

constexpr std::size_t index_of(CallSide side) { return side == CallSide::prospect ? 0 : 1; }

class LiveCall final : public ActiveCall {
 public:
  using SideStarter = std::function<Status(LiveCall&, CallSide, const std::optional<std::string>&, const SttConfig&)>;

  explicit LiveCall(SideStarter starter)
      : call_stop_(std::make_shared<std::atomic<bool>>(false)),
        muted_(std::make_shared<std::atomic<bool>>(false)),
        starter_(std::move(starter)) {}
  ~LiveCall() override { stop(); }

  void stop() override {
    call_stop_->store(true);
    // Both capture threads end before any task is aborted: prospect first, then the user.
    for (auto& side : sides_) {
      if (side.worker.stop) side.worker.stop->store(true);
      if (side.worker.thread.joinable()) side.worker.thread.join();
    }
    for (auto& side : sides_) side.stop();
    monitor_.abort();
  }

  void set_muted(bool muted) override { muted_->store(muted); }

  Status restart_side(const SideRequest& request) override {
    if (call_stop_->load()) return fail("no live call");
    sides_[index_of(request.side)].stop();
    return starter_(*this, request.side, request.device, request.config);
  }

  std::shared_ptr<std::atomic<bool>> call_stop_;
  std::shared_ptr<std::atomic<bool>> muted_;
  std::array<SideParts, 2> sides_;  // prospect, user
  std::array<std::shared_ptr<EnvelopeRing>, 2> envelopes_{std::make_shared<EnvelopeRing>(),
                                                          std::make_shared<EnvelopeRing>()};
  TaskHandle monitor_;
  SideStarter starter_;
};

// What starting a side needs of the engine; the three references outlive every call the engine starts.
struct SideStarterParts {
  AudioSystem* audio;
  Runtime* runtime;
  EventEmitter* emitter;
  CaptureEngineOptions options;
};

// Takes a check's audio and lets it go: only its levels matter, measured by the capture thread.
boost::asio::awaitable<void> discard_chunks(ChunkReceiver chunks) {
  for (;;) {
    auto chunk = co_await chunks.take();
    if (!chunk) co_return;  // the worker has ended
  }
}

// Starts one side of `call`: its capture thread, the user's mute relay and its speech stream; without a
// speech config (an audio check) the audio is only measured.
Status start_side(const SideStarterParts& e, LiveCall& call, CallSide side, const std::optional<std::string>& device,
                  const std::optional<SttConfig>& config) {
  const bool user = side == CallSide::user;
  const std::string label = user ? "user" : "prospect";
  SideParts& parts = call.sides_[index_of(side)];
  auto [sender, receiver] = make_chunk_queue();
  auto worker_stop = std::make_shared<std::atomic<bool>>(false);
  CaptureWorkerSetup setup{label,
                           user ? Direction::Capture : Direction::Render,
                           device,
                           std::move(sender),
                           worker_stop,
                           e.options.log,
                           e.options.poll_interval,
                           call.envelopes_[index_of(side)],
                           e.options.batch};
  try {
    std::thread thread([&audio = *e.audio, setup = std::move(setup)]() mutable {
      set_current_thread_name("vo-capture-" + setup.label);
      run_capture_worker(audio, std::move(setup));
    });
    parts.worker = Worker{worker_stop, std::move(thread)};
  } catch (const std::system_error& error) {
    return fail("audio backend error: " + error.code().message());
  }

  ChunkReceiver stream_chunks = std::move(receiver);
  if (!config) {
    parts.tasks.push_back(e.runtime->spawn(discard_chunks(std::move(stream_chunks)), "audio check"));
    return ok_status();
  }
  if (user) {
    auto [relay_out, relay_in] = make_chunk_queue();
    parts.tasks.push_back(e.runtime->spawn(
        run_mute_relay(std::move(stream_chunks), std::move(relay_out), call.call_stop_, call.muted_), "mute relay"));
    stream_chunks = std::move(relay_in);
  }
  // Each side's stream is tagged with the side: the app's own speech service hears the prospect's as
  // telephone audio; a hosted service only labels the request with it.
  SttConfig side_config = *config;
  side_config.params.emplace_back("tag", label);
  parts.tasks.push_back(start_speech_stream(*e.runtime,
                                            StreamInputs{label, e.emitter, build_stream_address(side_config),
                                                         config->token, std::move(stream_chunks), call.call_stop_},
                                            e.options.stream));
  return ok_status();
}

}  // namespace

AudioCaptureEngine::AudioCaptureEngine(AudioSystem& audio, Runtime& runtime, EventEmitter& emitter,
                                       CaptureEngineOptions options)
    : audio_(audio), runtime_(runtime), emitter_(emitter), options_(std::move(options)) {
  // Filled in once here because the workers call the log without checking that it is set.
  if (!options_.log) options_.log = log_to_stderr;
}

Expected<std::unique_ptr<ActiveCall>> AudioCaptureEngine::start(const CallRequest& request) {
  return start_sides(request.mic_device, request.system_device, request.config);
}

Expected<std::unique_ptr<ActiveCall>> AudioCaptureEngine::start_check(const std::optional<std::string>& mic_device,
                                                                      const std::optional<std::string>& system_device) {
  return start_sides(mic_device, system_device, std::nullopt);
}

Expected<std::unique_ptr<ActiveCall>> AudioCaptureEngine::start_sides(const std::optional<std::string>& mic_device,
                                                                      const std::optional<std::string>& system_device,
                                                                      const std::optional<SttConfig>& config) {
  SideStarterParts parts{&audio_, &runtime_, &emitter_, options_};
  auto call = std::make_unique<LiveCall>(
      [parts](LiveCall& c, CallSide side, const std::optional<std::string>& device, const SttConfig& restart_with) {
        return start_side(parts, c, side, device, restart_with);
      });
  for (auto [side, device] : {std::pair{CallSide::prospect, &system_device}, std::pair{CallSide::user, &mic_device}}) {
    if (auto started = start_side(parts, *call, side, *device, config); !started) {
      call->stop();  // what this start already started
      return std::move(started).take_error();
    }
  }
  CallMonitorInputs monitor;
  monitor.emitter = &emitter_;
  monitor.user = call->envelopes_[index_of(CallSide::user)];
  monitor.prospect = call->envelopes_[index_of(CallSide::prospect)];
  monitor.muted = call->muted_;
  monitor.log = options_.log;
  call->monitor_ = runtime_.spawn(run_call_monitor(std::move(monitor)), "call monitor");
  return std::unique_ptr<ActiveCall>(std::move(call));
}

}  // namespace vocaro
