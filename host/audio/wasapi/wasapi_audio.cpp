/*
 * Opens Windows audio endpoints as 16 kHz mono streams and hands their packets to a caller that
 * polls. A thread first initializes COM, then gets an enumerator, reaches an endpoint through the
 * list, the default or an id, and opens a stream on it. The objects hold their own COM references,
 * so a stream may outlive the enumerator and endpoint it came from. Endpoint changes arrive on
 * Windows' threads in a watch registered for the stream, and the stream reads its flags when
 * polled.
 */
#include "audio/wasapi/wasapi_audio.hpp"

#include <windows.h>
// clang-format off
#include <initguid.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
// clang-format on

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/wasapi/endpoint_watch.hpp"
#include "core/win/com_ptr.hpp"
#include "core/win/win_text.hpp"

namespace vocaro {
namespace {

template <class T>
using Com = win::ComPtr<T>;

// Null text becomes an empty string, so the conversion never sees a null pointer.
std::string utf8(const wchar_t* w) { return w ? win::narrow(w) : std::string(); }

EDataFlow flow_of(Direction d) { return d == Direction::Capture ? eCapture : eRender; }

// The watch's registration, undone with the stream on the thread that made it (never from a callback).
class WatchRegistration {
 public:
  // Expects a watch that is already registered with this same enumerator; nothing is registered
  // here.
  WatchRegistration(Com<IMMDeviceEnumerator> devices, Com<EndpointWatch> watch)
      : devices_(std::move(devices)), watch_(std::move(watch)) {}
  // A copy would unregister the same watch a second time.
  WatchRegistration(const WatchRegistration&) = delete;
  WatchRegistration& operator=(const WatchRegistration&) = delete;
  // The body runs before the members are released, so the enumerator and the watch are both still
  // held during the call.
  ~WatchRegistration() { devices_->UnregisterEndpointNotificationCallback(watch_.get()); }
  const EndpointWatch& watch() const { return *watch_.get(); }

 private:
  Com<IMMDeviceEnumerator> devices_;
  Com<EndpointWatch> watch_;
};

// One packet is out at a time: next_packet_frames tells whether one waits, take_packet borrows it,
// and release_packet must give it back before the next take.
class WasapiStream final : public CaptureStream {
 public:
  WasapiStream(Com<IAudioClient> client, Com<IAudioCaptureClient> capture, std::unique_ptr<WatchRegistration> watch)
      : client_(std::move(client)), capture_(std::move(capture)), watch_(std::move(watch)) {}

  Status start() override {
    HRESULT hr = client_->Start();
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    return ok_status();
  }
  Expected<std::uint32_t> next_packet_frames() override {
    // An endpoint that went away fails here whatever the driver still answers, so the side is
    // reported lost at once and reopened with the restart's delays.
    if (watch_->watch().gone()) return fail(win::hresult_text(AUDCLNT_E_DEVICE_INVALIDATED));
    // Zero frames is a success: no packet waits yet.
    UINT32 frames = 0;
    HRESULT hr = capture_->GetNextPacketSize(&frames);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    return static_cast<std::uint32_t>(frames);
  }
  Expected<CapturedPacket> take_packet() override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    // ReleaseBuffer has to be given the count GetBuffer returned, so it is kept for
    // release_packet.
    frames_ = frames;
    // The bytes stay in WASAPI's buffer, so the pointer holds only until release_packet. A mono
    // 16-bit frame is 2 bytes: 160 frames span 320. The last field tells of a gap before this
    // packet.
    return CapturedPacket{{data, static_cast<std::size_t>(frames) * kBytesPerFrame},
                          frames,
                          (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0};
  }
  Status release_packet() override {
    HRESULT hr = capture_->ReleaseBuffer(frames_);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    return ok_status();
  }
  void stop() override { client_->Stop(); }
  // WASAPI cannot move a stream: one on the default gives way when the default moves.
  bool replaced() override { return watch_->watch().moved(); }

 private:
  // Members are destroyed in reverse order: the watch, then the capture service, then the client
  // it came from.
  Com<IAudioClient> client_;
  Com<IAudioCaptureClient> capture_;
  std::unique_ptr<WatchRegistration> watch_;  // unregistered before the client goes
  UINT32 frames_ = 0;
};

class WasapiEndpoint final : public AudioEndpoint {
 public:
  // `follows_default`: opened as its data flow's default, so its streams give way when that moves.
  WasapiEndpoint(Com<IMMDeviceEnumerator> devices, Com<IMMDevice> device, Direction direction,
                 bool follows_default = false)
      : devices_(std::move(devices)),
        device_(std::move(device)),
        direction_(direction),
        follows_default_(follows_default) {}

  Expected<std::string> friendly_name() override {
    Com<IPropertyStore> store;
    HRESULT hr = device_->OpenPropertyStore(STGM_READ, store.put());
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    PROPVARIANT value;
    PropVariantInit(&value);
    hr = store->GetValue(PKEY_Device_FriendlyName, &value);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    // A property that is not set reads as VT_EMPTY with a success code, and pwszVal has meaning
    // only for VT_LPWSTR, so the type is checked before the union is read.
    if (value.vt != VT_LPWSTR) {
      PropVariantClear(&value);
      return fail("friendly name is not text");
    }
    // The variant owns the text, so it is copied out before the clear frees it.
    std::string name = utf8(value.pwszVal);
    PropVariantClear(&value);
    return name;
  }

  Expected<std::string> id() override {
    LPWSTR raw = nullptr;
    HRESULT hr = device_->GetId(&raw);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    std::string out = utf8(raw);
    CoTaskMemFree(raw);
    return out;
  }

  // The stream is returned initialized but not started. The watch is registered last, so a failure
  // in an earlier step leaves no registration to undo.
  Expected<std::unique_ptr<CaptureStream>> open_capture() override {
    Com<IAudioClient> client;
    HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.put()));
    if (FAILED(hr)) return fail("audio client: " + win::hresult_text(hr));
    REFERENCE_TIME default_period = 0, minimum_period = 0;
    hr = client->GetDevicePeriod(&default_period, &minimum_period);
    if (FAILED(hr)) return fail("device period: " + win::hresult_text(hr));

    // 16 kHz mono 16-bit PCM; the audio engine mixes, resamples and converts into it.
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 1;
    format.Format.nSamplesPerSec = kSampleRate;
    // 16,000 frames of 2 bytes each make 32,000 bytes per second; the rate, block size and sample
    // width must agree or the format is refused.
    format.Format.nAvgBytesPerSec = kSampleRate * kBytesPerFrame;
    format.Format.nBlockAlign = kBytesPerFrame;
    format.Format.wBitsPerSample = 16;
    // The bytes that follow the plain WAVEFORMATEX: 2 for the valid bits, 4 for the channel mask
    // and 16 for the subformat GUID.
    format.Format.cbSize = 22;
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = SPEAKER_FRONT_LEFT;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // Shared mode otherwise accepts only formats close to the engine's mix format, which is seldom
    // 16 kHz mono.
    DWORD flags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    // A render endpoint gives a capture client only when it is initialized for loopback.
    if (direction_ == Direction::Render) flags |= AUDCLNT_STREAMFLAGS_LOOPBACK;
    // The buffer is asked for at one default device period. The 0 is the periodicity, which must
    // be zero in shared mode.
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, default_period, 0,
                            reinterpret_cast<WAVEFORMATEX*>(&format), nullptr);
    if (FAILED(hr)) return fail("initialize: " + win::hresult_text(hr));

    Com<IAudioCaptureClient> capture;
    // Services can be had only from an initialized client, so this follows Initialize.
    hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture.put()));
    if (FAILED(hr)) return fail("capture client: " + win::hresult_text(hr));

    auto watch = watch_endpoint();
    if (!watch) return fail("device watch: " + watch.error());
    return std::unique_ptr<CaptureStream>(
        std::make_unique<WasapiStream>(std::move(client), std::move(capture), std::move(*watch)));
  }

 private:
  Expected<std::unique_ptr<WatchRegistration>> watch_endpoint() {
    LPWSTR raw = nullptr;
    HRESULT hr = device_->GetId(&raw);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    std::wstring id(raw);
    CoTaskMemFree(raw);
    // The new watch already counts one reference, which is taken over here without adding another.
    // With no data flow given, a chosen endpoint's watch never reports a move.
    auto watch = Com<EndpointWatch>::adopt(
        new EndpointWatch(std::move(id), follows_default_ ? std::optional(flow_of(direction_)) : std::nullopt));
    hr = devices_->RegisterEndpointNotificationCallback(watch.get());
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    // Built only after registration succeeded, so its destructor undoes a registration that
    // exists.
    return std::make_unique<WatchRegistration>(devices_, std::move(watch));
  }

  Com<IMMDeviceEnumerator> devices_;
  Com<IMMDevice> device_;
  Direction direction_;
  bool follows_default_;
};

class WasapiCollection final : public EndpointCollection {
 public:
  WasapiCollection(Com<IMMDeviceEnumerator> e, Com<IMMDeviceCollection> c, Direction d)
      : e_(std::move(e)), c_(std::move(c)), d_(d) {}
  Expected<std::uint32_t> count() override {
    UINT n = 0;
    HRESULT hr = c_->GetCount(&n);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    return static_cast<std::uint32_t>(n);
  }
  // Endpoints from the list do not follow the default, even when the one picked is the default at
  // the time.
  Expected<std::unique_ptr<AudioEndpoint>> item(std::uint32_t i) override {
    Com<IMMDevice> device;
    HRESULT hr = c_->Item(i, device.put());
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    return std::unique_ptr<AudioEndpoint>(std::make_unique<WasapiEndpoint>(e_, std::move(device), d_));
  }

 private:
  Com<IMMDeviceEnumerator> e_;
  Com<IMMDeviceCollection> c_;
  Direction d_;
};

class WasapiEnumerator final : public DeviceEnumerator {
 public:
  explicit WasapiEnumerator(Com<IMMDeviceEnumerator> e) : e_(std::move(e)) {}
  Expected<std::unique_ptr<EndpointCollection>> active_endpoints(Direction d) override {
    Com<IMMDeviceCollection> c;
    HRESULT hr = e_->EnumAudioEndpoints(flow_of(d), DEVICE_STATE_ACTIVE, c.put());
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    return std::unique_ptr<EndpointCollection>(std::make_unique<WasapiCollection>(e_, std::move(c), d));
  }
  // The console role here must match the role EndpointWatch checks, or streams would give way for
  // the wrong default.
  Expected<std::unique_ptr<AudioEndpoint>> default_endpoint(Direction d) override {
    Com<IMMDevice> device;
    HRESULT hr = e_->GetDefaultAudioEndpoint(flow_of(d), eConsole, device.put());
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    return std::unique_ptr<AudioEndpoint>(std::make_unique<WasapiEndpoint>(e_, std::move(device), d, true));
  }
  Expected<std::unique_ptr<AudioEndpoint>> endpoint_by_id(const std::string& id) override {
    Com<IMMDevice> device;
    HRESULT hr = e_->GetDevice(win::widen(id).c_str(), device.put());
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    DWORD state = 0;
    hr = device->GetState(&state);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    // GetDevice also finds disabled and unplugged endpoints, so the state is checked separately.
    if (state != DEVICE_STATE_ACTIVE) return fail("endpoint is not active");
    auto endpoint = device.as<IMMEndpoint>(__uuidof(IMMEndpoint));
    EDataFlow flow = eRender;
    if (!endpoint) return fail("no data flow");
    hr = endpoint->GetDataFlow(&flow);
    if (FAILED(hr)) return fail(win::hresult_text(hr));
    // The id alone does not tell the direction, which decides whether open_capture uses loopback.
    const Direction d = flow == eCapture ? Direction::Capture : Direction::Render;
    return std::unique_ptr<AudioEndpoint>(std::make_unique<WasapiEndpoint>(e_, std::move(device), d));
  }

 private:
  Com<IMMDeviceEnumerator> e_;
};

thread_local bool com_ready = false;

}  // namespace

// S_FALSE, for a thread already in this apartment, counts as success and also needs its
// CoUninitialize. A thread already set up as single-threaded fails here.
Status WasapiAudioSystem::init_thread() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return fail(win::hresult_text(hr));
  com_ready = true;
  return ok_status();
}

void WasapiAudioSystem::end_thread() {
  // A thread whose CoInitializeEx failed must not uninitialize; clearing the flag makes a second
  // call harmless.
  if (com_ready) CoUninitialize();
  com_ready = false;
}

Expected<std::unique_ptr<DeviceEnumerator>> WasapiAudioSystem::enumerator() {
  Com<IMMDeviceEnumerator> e;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(e.put()));
  if (FAILED(hr)) return fail(win::hresult_text(hr));
  return std::unique_ptr<DeviceEnumerator>(std::make_unique<WasapiEnumerator>(std::move(e)));
}

}  // namespace vocaro
