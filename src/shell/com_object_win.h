#pragma once
// Small COM objects of our own for the WebView2 SDK: the completion and event handlers it calls
// back, and the reference counting every object it holds needs. The SDK's own helpers for these
// are written for another compiler's template library, which mingw-w64 does not have.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <utility>

namespace kavelo::shell {

using Microsoft::WRL::ComPtr;

// IUnknown for an object that implements the interfaces listed by `answers`, which maps an IID
// to the object's pointer of that interface or nullptr.
template <class Derived>
class ComObject {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  ULONG add_ref() { return ++references_; }
  ULONG release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT query(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = static_cast<Derived*>(this)->interface_for(iid);
    if (!*out) return E_NOINTERFACE;
    add_ref();
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// The IUnknown members of an interface implemented by a ComObject.
#define KAVELO_COM_UNKNOWN                                                    \
  ULONG STDMETHODCALLTYPE AddRef() override {                                 \
    return this->add_ref();                                                   \
  }                                                                           \
  ULONG STDMETHODCALLTYPE Release() override {                                \
    return this->release();                                                   \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { \
    return this->query(iid, out);                                             \
  }

// A handler: an interface whose one method of its own is Invoke, forwarded to a callable.
template <class Interface, class Method>
class ComCallback;
template <class Interface, class... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface,
      public ComObject<ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)>> {
 public:
  ComCallback(REFIID iid, std::function<HRESULT(Args...)> invoke)
      : iid_(iid), invoke_(std::move(invoke)) {}
  KAVELO_COM_UNKNOWN
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }
  void* interface_for(REFIID iid) {
    return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_) ? static_cast<Interface*>(this)
                                                                  : nullptr;
  }

 private:
  const IID iid_;
  std::function<HRESULT(Args...)> invoke_;
};

// A new handler of `Interface` (whose IID is `iid`) running `invoke`.
template <class Interface, class Invoke>
ComPtr<Interface> make_callback(REFIID iid, Invoke&& invoke) {
  ComPtr<Interface> handler;
  handler.Attach(
      new ComCallback<Interface, decltype(&Interface::Invoke)>(iid, std::forward<Invoke>(invoke)));
  return handler;
}
#define KAVELO_CALLBACK(Interface, ...) make_callback<Interface>(IID_##Interface, __VA_ARGS__)

// A copy of `text` in task memory, as COM getters hand strings out; nullptr when out of memory.
inline LPWSTR task_memory_copy(std::wstring_view text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

// A string a COM getter handed out, freed with the task allocator.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(text_); }
  LPWSTR* put() { return &text_; }
  std::wstring_view view() const { return text_ ? std::wstring_view(text_) : std::wstring_view(); }

 private:
  LPWSTR text_ = nullptr;
};

}  // namespace kavelo::shell
