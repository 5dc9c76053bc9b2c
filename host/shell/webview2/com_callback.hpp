#pragma once
// COM helpers for the WebView2 shell. mingw-w64 has neither WRL's Callback<> nor a __uuidof for the
// SDK's interfaces: a handler is made from any callable, and interfaces are asked for by their IID.

#include <windows.h>
// After windows.h, which it needs.
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

#include "core/win/com_ptr.hpp"

namespace vocaro::webview2 {

using win::ComPtr;

template <class Interface, class Invoke>
class ComCallback;

// COM interfaces have no virtual destructor by design: an object deletes itself, as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Each handler interface has one Invoke method; its parameters decide the callable's.
template <class Interface, class... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  ComCallback(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // An exception must not cross into the web view's code.
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};
#pragma GCC diagnostic pop

// A handler for `Interface` (whose IID is `iid`) that calls `fn`; pass it to the web view, which keeps
// its own reference for as long as it needs it.
template <class Interface, class Fn>
ComPtr<Interface> callback(const IID& iid, Fn&& fn) {
  using Handler = ComCallback<Interface, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>::adopt(new Handler(iid, std::forward<Fn>(fn)));
}

}  // namespace vocaro::webview2
