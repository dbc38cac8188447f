#include "fake_webview2.h"

#include <shlwapi.h>

#include <atomic>
#include <deque>
#include <memory>

#include "webview2_stubs.h"

namespace velkor::fake {
namespace {

constexpr UINT kLater = WM_APP + 77;

LPWSTR co_string(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) wcscpy(p, s.c_str());
  return p;
}

// Reference counting and QueryInterface for a stub of one interface chain.
template <class Stub>
class Unknown : public Stub {
 public:
  virtual ~Unknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || Stub::implements(riid)) {
      *out = static_cast<Stub*>(this);
      this->AddRef();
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

 private:
  std::atomic<ULONG> refs_{1};
};

template <class T>
void give(T* obj, T** out) {
  *out = obj;  // the caller takes the creation reference
}

std::deque<std::function<void()>> g_later;

LRESULT CALLBACK later_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kLater) {
    while (!g_later.empty()) {
      auto f = std::move(g_later.front());
      g_later.pop_front();
      f();
    }
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

class Settings final : public Unknown<Stub_ICoreWebView2Settings3> {
 public:
  int devtools = -1, menus = -1, zoom = -1, keys = -1;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(devtools, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set(menus, v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(zoom, v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override { return set(keys, v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return S_OK; }

 private:
  HRESULT set(int& field, BOOL v) {
    field = v ? 1 : 0;
    wchar_t line[96];
    swprintf(line, 96, L"settings devtools=%d menus=%d zoom=%d keys=%d", devtools, menus, zoom, keys);
    Runtime::get().calls.push_back(line);
    return S_OK;
  }
};

class Request final : public Unknown<Stub_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class ResponseObject final : public Unknown<Stub_ICoreWebView2WebResourceResponse> {
 public:
  fake::Response data;
};

class RequestArgs final : public Unknown<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestArgs(std::wstring uri) : uri_(std::move(uri)) {}
  ~RequestArgs() override {
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    give<ICoreWebView2WebResourceRequest>(new Request(uri_), out);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    if (r) r->AddRef();
    if (response) response->Release();
    response = r;
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response = nullptr;

 private:
  std::wstring uri_;
};

class NavigationArgs final : public Unknown<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancelled = c != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::wstring uri_;
};

class NewWindowArgs final : public Unknown<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::wstring uri_;
};

class MessageArgs final : public Unknown<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = co_string(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
};

template <class H>
void add(std::vector<H*>& list, H* h, EventRegistrationToken* token) {
  h->AddRef();
  list.push_back(h);
  if (token) token->value = static_cast<INT64>(list.size());
}

class View final : public Unknown<Stub_ICoreWebView2> {
 public:
  View() : settings_(new Settings) {}
  ~View() override { settings_->Release(); }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings_->AddRef();
    *out = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
    Runtime::get().calls.push_back(L"script " + std::wstring(js));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    Runtime::get().calls.push_back(L"filter " + std::wstring(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    add(Runtime::get().on_request, h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    add(Runtime::get().on_navigation, h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* t) override {
    add(Runtime::get().on_frame_navigation, h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    add(Runtime::get().on_new_window, h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    add(Runtime::get().on_message, h, t);
    return S_OK;
  }
  // As a browser does: the navigation is offered to the handlers, then the document is
  // fetched (through the host's resource handler for its own origin).
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    Runtime& rt = Runtime::get();
    std::wstring u = uri;
    rt.calls.push_back(L"Navigate " + u);
    rt.later([u] {
      Runtime& rt = Runtime::get();
      if (!rt.navigation_allowed(u)) return;
      rt.calls.push_back(L"navigate " + u);
      fake::Response r = rt.request(u);
      if (r.status == 200 && rt.on_loaded) rt.on_loaded(u);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR js, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    Runtime::get().calls.push_back(L"exec " + std::wstring(js));
    return S_OK;
  }

 private:
  Settings* settings_;
};

class Controller final : public Unknown<Stub_ICoreWebView2Controller> {
 public:
  Controller() : view_(new View) {}
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    wchar_t line[96];
    swprintf(line, 96, L"bounds %ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
    Runtime::get().calls.push_back(line);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    Runtime::get().calls.push_back(v ? L"visible 1" : L"visible 0");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    Runtime::get().calls.push_back(L"focus");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    Runtime::get().calls.push_back(L"close");
    return S_OK;
  }

 private:
  View* view_;
};

class Environment final : public Unknown<Stub_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    done->AddRef();
    Runtime::get().later([done] {
      Runtime& rt = Runtime::get();
      if (FAILED(rt.knobs.controller)) {
        done->Invoke(rt.knobs.controller, nullptr);
      } else {
        auto* c = new Controller;
        ICoreWebView2* v = nullptr;
        c->get_CoreWebView2(&v);
        rt.view = v;
        v->Release();  // the controller keeps it
        rt.view_ready = true;
        done->Invoke(S_OK, c);
        c->Release();  // the host holds its own reference now
      }
      done->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto* r = new ResponseObject;
    r->data.status = status;
    r->data.headers = headers ? headers : L"";
    (void)reason;
    if (content) {
      char buf[4096];
      ULONG n = 0;
      LARGE_INTEGER zero{};
      content->Seek(zero, STREAM_SEEK_SET, nullptr);
      while (SUCCEEDED(content->Read(buf, sizeof buf, &n)) && n > 0) r->data.body.append(buf, n);
    }
    give<ICoreWebView2WebResourceResponse>(r, out);
    return S_OK;
  }
};

}  // namespace

Runtime::Runtime() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = later_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Velkor.FakeWebView2";
  RegisterClassExW(&wc);
  hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

Runtime& Runtime::get() {
  static Runtime* r = new Runtime;  // lives as long as the process, like the real runtime
  return *r;
}

void Runtime::later(std::function<void()> f) {
  g_later.push_back(std::move(f));
  PostMessageW(hwnd_, kLater, 0, 0);
}

bool Runtime::pump_until(const std::function<bool()>& pred, DWORD ms) {
  DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > ms) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!pred()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void Runtime::reset() {
  auto release = [](auto& list) {
    for (auto* h : list) h->Release();
    list.clear();
  };
  release(on_request);
  release(on_navigation);
  release(on_frame_navigation);
  release(on_new_window);
  release(on_message);
  g_later.clear();
  calls.clear();
  knobs = Knobs{};
  view = nullptr;
  view_ready = false;
  on_loaded = nullptr;
}

fake::Response Runtime::request(const std::wstring& uri) {
  fake::Response out;
  for (auto* h : std::vector(on_request)) {
    auto* args = new RequestArgs(uri);
    h->Invoke(view, args);
    if (args->response) {
      out = static_cast<ResponseObject*>(args->response)->data;
      args->Release();
      break;
    }
    args->Release();
  }
  return out;
}

bool Runtime::navigation_allowed(const std::wstring& uri, bool frame) {
  auto* args = new NavigationArgs(uri);
  for (auto* h : std::vector(frame ? on_frame_navigation : on_navigation)) h->Invoke(view, args);
  bool ok = !args->cancelled;
  args->Release();
  return ok;
}

bool Runtime::new_window_handled(const std::wstring& uri) {
  auto* args = new NewWindowArgs(uri);
  for (auto* h : std::vector(on_new_window)) h->Invoke(view, args);
  bool handled = args->handled;
  args->Release();
  return handled;
}

void Runtime::post_message(const std::wstring& source, const std::wstring& text) {
  auto* args = new MessageArgs(source, text);
  for (auto* h : std::vector(on_message)) h->Invoke(view, args);
  args->Release();
}

HRESULT version_string(LPWSTR* out) {
  Runtime& rt = Runtime::get();
  *out = nullptr;
  if (FAILED(rt.knobs.version)) return rt.knobs.version;
  *out = co_string(L"120.0.0.0 (fake)");
  return S_OK;
}

HRESULT create_environment(PCWSTR user_data, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Runtime& rt = Runtime::get();
  rt.user_data = user_data ? user_data : L"";
  rt.calls.push_back(L"environment " + rt.user_data);
  done->AddRef();
  rt.later([done] {
    Runtime& rt = Runtime::get();
    if (FAILED(rt.knobs.environment)) {
      done->Invoke(rt.knobs.environment, nullptr);
    } else {
      auto* env = new Environment;
      done->Invoke(S_OK, env);
      env->Release();
    }
    done->Release();
  });
  return S_OK;
}

}  // namespace velkor::fake
