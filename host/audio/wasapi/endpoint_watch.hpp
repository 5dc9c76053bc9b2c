#pragma once
// Follows the endpoint a WASAPI stream was opened on, as Windows tells of endpoint changes through an
// IMMNotificationClient: the endpoint going away, and for a stream on the default endpoint of its data
// flow (console role), that default moving to another endpoint. Windows calls it on threads of its own,
// where it must not block: it only sets flags that the capture thread reads.

#include <windows.h>
// After windows.h, which it needs.
#include <mmdeviceapi.h>

#include <atomic>
#include <optional>
#include <string>

namespace vocaro {

// COM interfaces have no virtual destructor by design: the watch deletes itself, as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EndpointWatch final : public IMMNotificationClient {
 public:
  // `follows`: the data flow whose default the stream was opened as; nothing for a chosen endpoint.
  // Made with one reference, which the creator owns.
  EndpointWatch(std::wstring device_id, std::optional<EDataFlow> follows)
      : device_id_(std::move(device_id)), follows_(follows) {}

  // The default moved to another endpoint: the stream should give way to one on it. Any thread.
  bool moved() const { return moved_.load(std::memory_order_acquire); }
  // The endpoint went away or is no longer active. Any thread.
  bool gone() const { return gone_.load(std::memory_order_acquire); }

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  ~EndpointWatch() = default;  // through Release only
  bool same(LPCWSTR id) const;

  std::atomic<ULONG> refs_{1};
  const std::wstring device_id_;
  const std::optional<EDataFlow> follows_;
  std::atomic<bool> moved_{false};
  std::atomic<bool> gone_{false};
};
#pragma GCC diagnostic pop

}  // namespace vocaro
