#include "audio/wasapi/endpoint_watch.hpp"

#include <cwchar>

namespace vocaro {

ULONG EndpointWatch::AddRef() { return ++refs_; }

ULONG EndpointWatch::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT EndpointWatch::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
    *out = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT EndpointWatch::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) {
  // Windows tells each role apart; the stream was opened as the console default. No new default (the
  // last endpoint went) moves nothing: the stream fails on its own and the side is reported lost.
  if (follows_ && flow == *follows_ && role == eConsole && id && !same(id))
    moved_.store(true, std::memory_order_release);
  return S_OK;
}

HRESULT EndpointWatch::OnDeviceStateChanged(LPCWSTR id, DWORD state) {
  if (state != DEVICE_STATE_ACTIVE && id && same(id)) gone_.store(true, std::memory_order_release);
  return S_OK;
}

HRESULT EndpointWatch::OnDeviceRemoved(LPCWSTR id) {
  if (id && same(id)) gone_.store(true, std::memory_order_release);
  return S_OK;
}

// Endpoint ids are compared as Windows does, without regard to case.
bool EndpointWatch::same(LPCWSTR id) const { return _wcsicmp(id, device_id_.c_str()) == 0; }

}  // namespace vocaro
