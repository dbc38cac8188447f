#pragma once
// The little COM the WebView2 host needs without WRL: an owning pointer, completion
// handlers that wrap a callable, and strings the callee allocated.
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <string>
#include <utility>

namespace velkor::shell::win {

// Holds one reference.
template <class T>
class Com {
 public:
  Com() = default;
  Com(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit Com(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Com(const Com& o) : Com(o.p_) {}
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: the callee's reference becomes ours.
  T** put() {
    reset();
    return &p_;
  }
  // Another interface of the same object, or empty.
  template <class U>
  Com<U> as(REFIID iid) const {
    Com<U> u;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(u.put()));
    return u;
  }

 private:
  T* p_ = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  std::wstring str() const { return p_ ? std::wstring(p_) : std::wstring(); }

 private:
  LPWSTR p_ = nullptr;
};

// A COM object of one interface I whose single Invoke runs a callable: the shape of
// every WebView2 completion and event handler. Invoke's parameters come from I's own.
template <class I, class F, class Sig = decltype(&I::Invoke)>
class Handler;

template <class I, class F, class C, class... A>
class Handler<I, F, HRESULT (STDMETHODCALLTYPE C::*)(A...)> final : public I {
 public:
  Handler(REFIID iid, F f) : iid_(iid), f_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return f_(a...); }

 private:
  IID iid_;
  F f_;
  std::atomic<ULONG> refs_{1};
};

// The handler for interface I (with its IID) around f; the caller owns the one reference.
template <class I, class F>
Com<I> handler(REFIID iid, F f) {
  Com<I> c;
  *c.put() = new Handler<I, F>(iid, std::move(f));
  return c;
}

}  // namespace velkor::shell::win
