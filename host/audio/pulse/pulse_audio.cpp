#include "audio/pulse/pulse_audio.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vocaro {
namespace {

// The server delivers one batch of the speech service's messages at a time, so the worker wakes once
// a message.
constexpr std::uint32_t kFragmentBytes = kSampleRate / 50 * kBytesPerFrame;  // 20 ms
// How long a worker waits for the server before it looks at its stop flag anyway: only reached while
// a device delivers nothing (a moved or failing stream), as audio wakes it every fragment.
constexpr std::chrono::milliseconds kStallLimit{100};

// One server connection with its own event thread. Shared by the enumerator, its endpoints and their
// streams, so a stream keeps the connection alive while a worker captures.
class Connection {
 public:
  static Expected<std::shared_ptr<Connection>> open(const std::string& client_name) {
    auto c = std::shared_ptr<Connection>(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return fail("cannot create the event loop");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name.c_str());
    if (!c->context_) return fail("cannot create a server context");
    pa_context_set_state_callback(
        c->context_,
        [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        c->loop_);
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(c->context_error());
    if (pa_threaded_mainloop_start(c->loop_) < 0) return fail("cannot start the event loop");
    Lock lock(*c);
    for (;;) {
      pa_context_state_t state = pa_context_get_state(c->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(c->context_error());
      pa_threaded_mainloop_wait(c->loop_);
    }
    return c;
  }

  ~Connection() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  // The connection's lock, from any thread; on the event thread, which already holds it (a stream's
  // audio handler runs there), it takes nothing.
  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_), held_(!pa_threaded_mainloop_in_thread(loop_)) {
      if (held_) pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() {
      if (held_) pa_threaded_mainloop_unlock(loop_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
    bool held_;
  };

  // Holding the lock. The context has one subscription callback, shared by every stream on it that
  // follows a default device; each listener hears of every change of the server's defaults.
  using ServerListener = void (*)(pa_context*, void* self);
  void listen_to_server(void* self, ServerListener listener) {
    if (server_listeners_.empty()) {
      pa_context_set_subscribe_callback(context_, on_server_event, this);
      if (auto* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
        pa_operation_unref(op);
      }
    }
    server_listeners_.emplace_back(self, listener);
  }
  void stop_listening(void* self) {
    std::erase_if(server_listeners_, [self](const auto& l) { return l.first == self; });
  }
  bool good() {
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Holding the lock: waits until the operation has finished; false if the server dropped it.
  bool wait(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(context_)); }
  pa_context* context() { return context_; }
  pa_threaded_mainloop* loop() { return loop_; }

 private:
  Connection() = default;

  static void on_server_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t, void* self) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    for (const auto& [listener_self, listener] : static_cast<Connection*>(self)->server_listeners_) {
      listener(c, listener_self);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::vector<std::pair<void*, ServerListener>> server_listeners_;
};

struct EndpointInfo {
  Direction direction;
  std::string name;              // the server's name: the endpoint id
  std::string description;       // what the user sees
  std::string record_from;       // the source to record: itself, or a sink's monitor
  bool follows_default = false;  // opened as the system default: a new default replaces it mid-call
};

class PulseStream final : public CaptureStream {
 public:
  // Holding the connection's lock.
  PulseStream(std::shared_ptr<Connection> c, pa_stream* s, const EndpointInfo& info)
      : c_(std::move(c)), s_(s), direction_(info.direction), default_name_(info.name) {
    pa_stream_set_moved_callback(s_, on_moved, this);
    pa_stream_set_read_callback(s_, on_readable, this);
    pa_stream_set_state_callback(s_, on_state, this);
    if (info.follows_default) c_->listen_to_server(this, on_server_change);
  }
  ~PulseStream() override {
    Connection::Lock lock(*c_);
    c_->stop_listening(this);
    pa_stream_set_moved_callback(s_, nullptr, nullptr);
    pa_stream_set_read_callback(s_, nullptr, nullptr);
    pa_stream_set_state_callback(s_, nullptr, nullptr);
    for (pa_operation* op : lookups_) {
      pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    if (peeked_) pa_stream_drop(s_);
    pa_stream_disconnect(s_);
    pa_stream_unref(s_);
  }

  Status start() override {
    Connection::Lock lock(*c_);
    if (!c_->wait(pa_stream_cork(s_, 0, signal_success, c_->loop()))) return fail(c_->context_error());
    return ok_status();
  }

  Expected<std::uint32_t> next_packet_frames() override {
    Connection::Lock lock(*c_);
    if (pa_stream_get_state(s_) != PA_STREAM_READY) return fail("stream ended: " + c_->context_error());
    if (!gone_.empty()) return fail(gone_);
    if (!peeked_) {
      const void* data = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s_, &data, &n) < 0) return fail(c_->context_error());
      if (n == 0) return 0u;
      peeked_ = true;
      if (data) {
        packet_ = {static_cast<const std::uint8_t*>(data), n};
        hole_ = false;
      } else {
        // A hole: the server lost audio here. Silence keeps the timeline, flagged as a discontinuity.
        silence_.assign(n, 0);
        packet_ = silence_;
        hole_ = true;
      }
    }
    return static_cast<std::uint32_t>(packet_.size() / kBytesPerFrame);
  }

  Expected<CapturedPacket> take_packet() override {
    if (!peeked_) return fail("no packet is waiting");
    return CapturedPacket{packet_, static_cast<std::uint32_t>(packet_.size() / kBytesPerFrame), hole_};
  }

  Status release_packet() override {
    Connection::Lock lock(*c_);
    if (!peeked_) return ok_status();
    peeked_ = false;
    if (pa_stream_drop(s_) < 0) return fail(c_->context_error());
    return ok_status();
  }

  // Sleeps until the event thread has seen a fragment arrive (or the stream change), so the worker
  // wakes once per fragment instead of polling.
  void wait_for_audio(std::chrono::milliseconds) override {
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, kStallLimit, [this] { return woken_; });
    woken_ = false;
  }

  void stop() override {
    Connection::Lock lock(*c_);
    if (pa_stream_get_state(s_) == PA_STREAM_READY) c_->wait(pa_stream_cork(s_, 1, signal_success, c_->loop()));
  }

  // The event thread reads the stream itself as each fragment arrives: no hand-over to the capture
  // thread, whose wake-ups would otherwise double the call's.
  bool set_audio_handler(std::function<void()> on_audio) override {
    Connection::Lock lock(*c_);
    handler_ = std::move(on_audio);
    return true;
  }

  std::optional<std::string> take_device_change() override {
    Connection::Lock lock(*c_);
    return std::exchange(moved_to_, std::nullopt);
  }

  static void signal_success(pa_stream*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

 private:
  // The callbacks below run on the connection's event thread, which holds its lock.
  static void on_moved(pa_stream* s, void* self) {
    auto* stream = static_cast<PulseStream*>(self);
    const char* name = pa_stream_get_device_name(s);
    stream->moved_to_ = name ? name : "<unknown>";
    // When a microphone goes away the server rescues its streams onto any source, often another
    // device's playback: that is no microphone, so the side's device is gone.
    if (stream->direction_ == Direction::Capture && name) {
      stream->track(pa_context_get_source_info_by_name(stream->c_->context(), name, on_moved_to, self));
    }
    stream->audio_may_wait();
  }

  static void on_moved_to(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (!info || eol != 0 || info->monitor_of_sink == PA_INVALID_INDEX) return;
    auto* stream = static_cast<PulseStream*>(data);
    stream->gone_ = std::string("device removed: moved to the playback monitor ") + info->name;
    stream->audio_may_wait();
  }

  static void on_readable(pa_stream*, std::size_t, void* self) { static_cast<PulseStream*>(self)->audio_may_wait(); }

  // A failed or ended stream wakes the worker so its next drain reports it; the loop is signalled too,
  // for a caller waiting on an operation of this stream.
  static void on_state(pa_stream*, void* self) {
    auto* stream = static_cast<PulseStream*>(self);
    pa_threaded_mainloop_signal(stream->c_->loop(), 0);
    stream->audio_may_wait();
  }

  void audio_may_wait() {
    if (handler_) {
      handler_();
    } else {
      wake_worker();
    }
  }

  void wake_worker() {
    {
      std::lock_guard lock(wake_mutex_);
      woken_ = true;
    }
    wake_.notify_one();
  }

  // A stream opened on the default follows it: the server only tells that the default changed, so
  // the stream is moved to the new one here (which the server then reports as a move).
  static void on_server_change(pa_context* c, void* self) {
    static_cast<PulseStream*>(self)->track(pa_context_get_server_info(c, on_server_info, self));
  }

  static void on_server_info(pa_context* c, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (!info) return;
    const char* wanted = self->direction_ == Direction::Capture ? info->default_source_name : info->default_sink_name;
    if (!wanted || self->default_name_ == wanted) return;
    self->default_name_ = wanted;
    if (self->direction_ == Direction::Capture) {
      self->move_to(wanted);
    } else {
      self->track(pa_context_get_sink_info_by_name(c, wanted, on_default_sink, self));
    }
  }

  static void on_default_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (info && eol == 0 && info->monitor_source_name) {
      static_cast<PulseStream*>(data)->move_to(info->monitor_source_name);
    }
  }

  void move_to(const char* source) {
    if (auto* op =
            pa_context_move_source_output_by_name(c_->context(), pa_stream_get_index(s_), source, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
  }

  // Lookups still running when the stream closes are cancelled, so no callback outlives it.
  void track(pa_operation* op) {
    if (!op) return;
    std::erase_if(lookups_, [](pa_operation* o) {
      if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(o);
      return true;
    });
    lookups_.push_back(op);
  }

  std::shared_ptr<Connection> c_;
  pa_stream* s_;
  Direction direction_;
  std::string default_name_;  // the default device this stream follows, by the server's name
  std::optional<std::string> moved_to_;
  std::string gone_;  // why the stream's device counts as gone, when it does
  std::vector<pa_operation*> lookups_;
  bool peeked_ = false;
  bool hole_ = false;
  std::span<const std::uint8_t> packet_;
  std::vector<std::uint8_t> silence_;
  std::function<void()> handler_;  // runs on the event thread; empty: the worker waits instead
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;  // audio or a change arrived since the worker last woke
};

class PulseEndpoint final : public AudioEndpoint {
 public:
  PulseEndpoint(std::shared_ptr<Connection> c, EndpointInfo info) : c_(std::move(c)), info_(std::move(info)) {}

  Expected<std::string> friendly_name() override { return info_.description; }
  Expected<std::string> id() override { return info_.name; }

  Expected<std::unique_ptr<CaptureStream>> open_capture() override {
    Connection::Lock lock(*c_);
    pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
    pa_stream* s = pa_stream_new(c_->context(), "call audio", &spec, nullptr);
    if (!s) return fail("audio client: " + c_->context_error());
    pa_stream_set_state_callback(
        s, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        c_->loop());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(s, info_.record_from.c_str(), &attr, flags) < 0) {
      std::string why = c_->context_error();
      pa_stream_unref(s);
      return fail("initialize: " + why);
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(s);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        std::string why = c_->context_error();
        pa_stream_unref(s);
        return fail("initialize: " + why);
      }
      pa_threaded_mainloop_wait(c_->loop());
    }
    return std::unique_ptr<CaptureStream>(std::make_unique<PulseStream>(c_, s, info_));
  }

 private:
  std::shared_ptr<Connection> c_;
  EndpointInfo info_;
};

class PulseCollection final : public EndpointCollection {
 public:
  PulseCollection(std::shared_ptr<Connection> c, std::vector<EndpointInfo> items)
      : c_(std::move(c)), items_(std::move(items)) {}
  Expected<std::uint32_t> count() override { return static_cast<std::uint32_t>(items_.size()); }
  Expected<std::unique_ptr<AudioEndpoint>> item(std::uint32_t i) override {
    if (i >= items_.size()) return fail("no endpoint at this index");
    return std::unique_ptr<AudioEndpoint>(std::make_unique<PulseEndpoint>(c_, items_[i]));
  }

 private:
  std::shared_ptr<Connection> c_;
  std::vector<EndpointInfo> items_;
};

struct Listing {
  pa_threaded_mainloop* loop;
  std::vector<EndpointInfo> items;
  bool failed = false;
};

class PulseEnumerator final : public DeviceEnumerator {
 public:
  explicit PulseEnumerator(std::shared_ptr<Connection> c) : c_(std::move(c)) {}

  Expected<std::unique_ptr<EndpointCollection>> active_endpoints(Direction direction) override {
    auto items = list(direction);
    if (!items) return std::move(items).take_error();
    return std::unique_ptr<EndpointCollection>(std::make_unique<PulseCollection>(c_, std::move(*items)));
  }

  Expected<std::unique_ptr<AudioEndpoint>> default_endpoint(Direction direction) override {
    struct Defaults {
      pa_threaded_mainloop* loop;
      std::string source, sink;
    } defaults{c_->loop(), {}, {}};
    {
      Connection::Lock lock(*c_);
      auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
        auto* d = static_cast<Defaults*>(data);
        if (info) {
          d->source = info->default_source_name ? info->default_source_name : "";
          d->sink = info->default_sink_name ? info->default_sink_name : "";
        }
        pa_threaded_mainloop_signal(d->loop, 0);
      };
      if (!c_->wait(pa_context_get_server_info(c_->context(), on_info, &defaults))) return fail(c_->context_error());
    }
    const std::string& wanted = direction == Direction::Capture ? defaults.source : defaults.sink;
    if (wanted.empty()) return fail("the sound server has no default device");
    auto items = list(direction);
    if (!items) return std::move(items).take_error();
    for (auto& info : *items) {
      if (info.name == wanted) {
        info.follows_default = true;
        return std::unique_ptr<AudioEndpoint>(std::make_unique<PulseEndpoint>(c_, std::move(info)));
      }
    }
    return fail("the default device " + wanted + " is not available");
  }

 private:
  Expected<std::vector<EndpointInfo>> list(Direction direction) {
    Connection::Lock lock(*c_);
    Listing listing{c_->loop(), {}, false};
    pa_operation* op;
    if (direction == Direction::Capture) {
      op = pa_context_get_source_info_list(
          c_->context(),
          [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* l = static_cast<Listing*>(data);
            if (eol < 0) l->failed = true;
            // Monitors are other devices' playback, not microphones.
            if (info && eol == 0 && info->monitor_of_sink == PA_INVALID_INDEX) {
              l->items.push_back(
                  {Direction::Capture, info->name, info->description ? info->description : info->name, info->name});
            }
            if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
          },
          &listing);
    } else {
      op = pa_context_get_sink_info_list(
          c_->context(),
          [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* l = static_cast<Listing*>(data);
            if (eol < 0) l->failed = true;
            if (info && eol == 0 && info->monitor_source_name) {
              l->items.push_back({Direction::Render, info->name, info->description ? info->description : info->name,
                                  info->monitor_source_name});
            }
            if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
          },
          &listing);
    }
    if (!c_->wait(op) || listing.failed) return fail(c_->context_error());
    return std::move(listing.items);
  }

  std::shared_ptr<Connection> c_;
};

}  // namespace

PulseAudioSystem::PulseAudioSystem(std::string client_name) : client_name_(std::move(client_name)) {}

// Both sides of a call (and a device listing meanwhile) share one connection and its one event
// thread, which reads both streams; it closes with the last user. A connection the server has dropped
// is replaced.
Expected<std::unique_ptr<DeviceEnumerator>> PulseAudioSystem::enumerator() {
  std::lock_guard lock(shared_mutex_);
  auto connection = std::static_pointer_cast<Connection>(shared_.lock());
  if (!connection || !connection->good()) {
    auto opened = Connection::open(client_name_);
    if (!opened) return std::move(opened).take_error();
    connection = std::move(*opened);
    shared_ = connection;
  }
  return std::unique_ptr<DeviceEnumerator>(std::make_unique<PulseEnumerator>(std::move(connection)));
}

}  // namespace vocaro
