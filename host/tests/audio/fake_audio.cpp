/*
 * Plays a scripted FakeAudioSystem through the audio interfaces: the system hands out an
 * enumerator, which gives collections and endpoints, and an endpoint opens a FakeStream. The
 * objects hold references to the one system, so it must outlive them. They read its `unplugged`
 * flag at call time, so setting it also changes how objects already handed out answer.
 */
#include "fake_audio.hpp"

namespace vocaro::test {
namespace {

class FakeEndpoint final : public AudioEndpoint {
 public:
  FakeEndpoint(FakeAudioSystem& sys, FakeDevice d) : sys_(sys), d_(std::move(d)) {}
  Expected<std::string> friendly_name() override {
    if (d_.name_fails) return fail("name unreadable");
    return d_.name;
  }
  Expected<std::string> id() override {
    if (d_.id_fails) return fail("id unreadable");
    return d_.id;
  }
  // A scripted open error wins over the unplugged one. Each stream gets its own copy of the
  // device, so opening again replays the packets from the first.
  Expected<std::unique_ptr<CaptureStream>> open_capture() override {
    if (!d_.open_error.empty()) return fail(d_.open_error);
    if (sys_.unplugged) return fail("audio client: 0x88890004 device invalidated");
    return std::unique_ptr<CaptureStream>(std::make_unique<FakeStream>(sys_, d_));
  }

 private:
  FakeAudioSystem& sys_;
  FakeDevice d_;
};

class FakeCollection final : public EndpointCollection {
 public:
  FakeCollection(FakeAudioSystem& sys, const FakeDirection& dir) : sys_(sys), dir_(dir) {}
  Expected<std::uint32_t> count() override {
    if (!dir_.count_error.empty()) return fail(dir_.count_error);
    // Unplugging empties the list rather than failing the count; only a scripted `count_error`
    // fails it.
    if (sys_.unplugged) return 0u;
    return static_cast<std::uint32_t>(dir_.devices.size());
  }
  Expected<std::unique_ptr<AudioEndpoint>> item(std::uint32_t i) override {
    // The range check must come first, since it guards the index into `devices`.
    if (i >= dir_.devices.size() || dir_.devices[i].item_fails) return fail("no such item");
    return std::unique_ptr<AudioEndpoint>(std::make_unique<FakeEndpoint>(sys_, dir_.devices[i]));
  }

 private:
  FakeAudioSystem& sys_;
  // Refers to the system's script, whereas an endpoint keeps a copy of its device.
  const FakeDirection& dir_;
};

class FakeEnumerator final : public DeviceEnumerator {
 public:
  explicit FakeEnumerator(FakeAudioSystem& sys) : sys_(sys) {}
  Expected<std::unique_ptr<EndpointCollection>> active_endpoints(Direction d) override {
    const auto& dir = sys_.of(d);
    if (!dir.collection_error.empty()) return fail(dir.collection_error);
    return std::unique_ptr<EndpointCollection>(std::make_unique<FakeCollection>(sys_, dir));
  }
  Expected<std::unique_ptr<AudioEndpoint>> default_endpoint(Direction d) override {
    const auto& dir = sys_.of(d);
    if (!dir.default_id || sys_.unplugged) return fail("no default endpoint");
    for (const auto& dev : dir.devices) {
      if (dev.id == *dir.default_id) return std::unique_ptr<AudioEndpoint>(std::make_unique<FakeEndpoint>(sys_, dev));
    }
    // A default whose own id cannot be read.
    FakeDevice ghost = device("", "Ghost");
    // Reached when `default_id` matches no scripted device: the lookup succeeds, but asking the
    // endpoint for its id fails.
    ghost.id_fails = true;
    return std::unique_ptr<AudioEndpoint>(std::make_unique<FakeEndpoint>(sys_, ghost));
  }
  Expected<std::unique_ptr<AudioEndpoint>> endpoint_by_id(const std::string& id) override {
    if (sys_.unplugged) return fail("no endpoint " + id);
    // Capture is searched first, so an id scripted in both directions gives the capture device.
    for (const auto* dir : {&sys_.capture, &sys_.render}) {
      for (const auto& dev : dir->devices) {
        if (dev.id == id) return std::unique_ptr<AudioEndpoint>(std::make_unique<FakeEndpoint>(sys_, dev));
      }
    }
    return fail("no endpoint " + id);
  }

 private:
  FakeAudioSystem& sys_;
};

}  // namespace

Expected<std::unique_ptr<DeviceEnumerator>> FakeAudioSystem::enumerator() {
  // Throwing takes precedence over `enumerator_error`.
  if (enumerator_throws) throw std::runtime_error("driver crashed");
  if (!enumerator_error.empty()) return fail(enumerator_error);
  return std::unique_ptr<DeviceEnumerator>(std::make_unique<FakeEnumerator>(*this));
}

}  // namespace vocaro::test
