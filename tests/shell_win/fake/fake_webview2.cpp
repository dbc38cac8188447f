#include "fake_webview2.h"

#include <shlwapi.h>

#include <atomic>
#include <deque>
#include <memory>

#include "webview2_stubs.h"

namespace velkor::fake {
namespace {

constexpr UINT kLater = WM_APP + 77;
constexpr UINT kProbe = WM_APP + 78;  // posted as a handler starts: seen inside it means a nested loop
constexpr HRESULT kDead = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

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
std::map<UINT_PTR, std::function<void()>> g_timed;
UINT_PTR g_next_timer = 1;
int* g_depth = nullptr;
int* g_nested = nullptr;

LRESULT CALLBACK later_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kLater) {
    while (!g_later.empty()) {
      auto f = std::move(g_later.front());
      g_later.pop_front();
      f();
    }
    return 0;
  }
  if (msg == WM_TIMER) {
    KillTimer(h, wp);
    auto it = g_timed.find(wp);
    if (it == g_timed.end()) return 0;
    auto f = std::move(it->second);
    g_timed.erase(it);
    f();
    return 0;
  }
  if (msg == kProbe) {
    if (g_depth && *g_depth > 0 && g_nested) ++*g_nested;
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

bool dead(int generation) { return generation != Runtime::get().generation; }

class Settings final : public Unknown<Stub_ICoreWebView2Settings6> {
 public:
  int devtools = -1, menus = -1, zoom = -1, keys = -1;
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override { return flag(L"autofill", v); }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL v) override { return flag(L"password", v); }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return flag(L"pinch", v); }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override { return flag(L"swipe", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(devtools, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set(menus, v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(zoom, v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override { return set(keys, v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return S_OK; }

 private:
  static HRESULT flag(const wchar_t* name, BOOL v) {
    Runtime::get().calls.push_back(std::wstring(name) + (v ? L" 1" : L" 0"));
    return S_OK;
  }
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

class ProcessFailedArgs final : public Unknown<Stub_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND k) : kind_(k) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class KeyArgs final : public Unknown<Stub_ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  KeyArgs(COREWEBVIEW2_KEY_EVENT_KIND k, UINT vk) : kind_(k), vk_(vk) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override {
    *out = vk_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT vk_;
};

class MenuItem final : public Unknown<Stub_ICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override {
    *out = co_string(name_);
    return S_OK;
  }

 private:
  std::wstring name_;
};

class MenuItems final : public Unknown<Stub_ICoreWebView2ContextMenuItemCollection> {
 public:
  std::vector<std::wstring> names;
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
    *out = static_cast<UINT32>(names.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** out) override {
    if (i >= names.size()) return E_INVALIDARG;
    give<ICoreWebView2ContextMenuItem>(new MenuItem(names[i]), out);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
    if (i >= names.size()) return E_INVALIDARG;
    names.erase(names.begin() + i);
    return S_OK;
  }
};

class MenuTarget final : public Unknown<Stub_ICoreWebView2ContextMenuTarget> {
 public:
  explicit MenuTarget(bool editable) : editable_(editable) {}
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* out) override {
    *out = editable_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool editable_;
};

class MenuArgs final : public Unknown<Stub_ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  MenuArgs(bool editable, MenuItems* items) : editable_(editable), items_(items) { items_->AddRef(); }
  ~MenuArgs() override { items_->Release(); }
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    items_->AddRef();
    *out = items_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
    give<ICoreWebView2ContextMenuTarget>(new MenuTarget(editable_), out);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  bool editable_;
  MenuItems* items_;
};

// The document a navigation or reload created, with the scripts in place at that moment.
void create_document(const std::wstring& u) {
  Runtime& rt = Runtime::get();
  fake::Response r = rt.request(u);
  if (r.status != 200) return;
  rt.current_uri = u;
  rt.documents.push_back({u, rt.scripts_in_place});
  if (rt.on_loaded) rt.on_loaded(u);
}

template <class H>
void add(std::vector<H*>& list, H* h, EventRegistrationToken* token) {
  h->AddRef();
  list.push_back(h);
  if (token) token->value = static_cast<INT64>(list.size());
}

class View final : public Unknown<Stub_ICoreWebView2_11> {
 public:
  View() : settings_(new Settings), generation_(Runtime::get().generation) {}
  ~View() override { settings_->Release(); }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings_->AddRef();
    *out = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (dead(generation_)) return kDead;
    Runtime& rt = Runtime::get();
    rt.calls.push_back(L"script " + std::wstring(js));
    if (done) done->AddRef();
    int gen = generation_;
    rt.later(
        [done, gen] {
          Runtime& rt = Runtime::get();
          if (!dead(gen)) ++rt.scripts_in_place;
          if (!done) return;
          rt.in_handler([&] { done->Invoke(dead(gen) ? kDead : S_OK, L"script-id"); });
          done->Release();
        },
        rt.knobs.script_added_ms);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    add(Runtime::get().on_context_menu, h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    add(Runtime::get().on_process_failed, h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (dead(generation_)) return kDead;
    Runtime& rt = Runtime::get();
    rt.calls.push_back(L"reload");
    int gen = generation_;
    rt.later([gen] {
      if (!dead(gen)) create_document(Runtime::get().current_uri);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* done) override {
    if (dead(generation_)) return kDead;
    Runtime& rt = Runtime::get();
    if (rt.visible) return kDead;  // only a hidden view suspends
    rt.calls.push_back(L"suspend");
    if (done) done->AddRef();
    rt.later([done] {
      Runtime& rt = Runtime::get();
      rt.suspended = !rt.visible;
      if (!done) return;
      rt.in_handler([&] { done->Invoke(S_OK, rt.suspended ? TRUE : FALSE); });
      done->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Resume() override {
    if (dead(generation_)) return kDead;
    Runtime& rt = Runtime::get();
    rt.calls.push_back(L"resume");
    rt.suspended = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* out) override {
    *out = Runtime::get().suspended ? TRUE : FALSE;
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
    if (dead(generation_)) return kDead;
    Runtime& rt = Runtime::get();
    std::wstring u = uri;
    rt.calls.push_back(L"Navigate " + u);
    int gen = generation_;
    rt.later([u, gen] {
      Runtime& rt = Runtime::get();
      if (dead(gen) || !rt.navigation_allowed(u)) return;
      rt.calls.push_back(L"navigate " + u);
      create_document(u);
    });
    return S_OK;
  }
  // A script sent to a suspended view is recorded as such: the host should hold it.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR js, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    if (dead(generation_)) return kDead;
    Runtime& rt = Runtime::get();
    rt.calls.push_back((rt.suspended ? L"exec (suspended) " : L"exec ") + std::wstring(js));
    return S_OK;
  }

 private:
  Settings* settings_;
  int generation_;
};

class Controller final : public Unknown<Stub_ICoreWebView2Controller4> {
 public:
  Controller() : view_(new View), generation_(Runtime::get().generation) {}
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (dead(generation_)) return kDead;
    wchar_t line[96];
    swprintf(line, 96, L"bounds %ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
    Runtime::get().calls.push_back(line);
    return S_OK;
  }
  // Showing a suspended view resumes it.
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    if (dead(generation_)) return kDead;
    Runtime& rt = Runtime::get();
    rt.calls.push_back(v ? L"visible 1" : L"visible 0");
    rt.visible = v != FALSE;
    if (rt.visible) rt.suspended = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (dead(generation_)) return kDead;
    Runtime::get().calls.push_back(L"focus");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (dead(generation_)) return kDead;
    Runtime::get().calls.push_back(L"parent moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                      EventRegistrationToken* t) override {
    add(Runtime::get().on_key, h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    wchar_t line[64];
    swprintf(line, 64, L"background %u,%u,%u,%u", c.A, c.R, c.G, c.B);
    Runtime::get().calls.push_back(line);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL v) override {
    Runtime::get().calls.push_back(v ? L"drop 1" : L"drop 0");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    Runtime::get().calls.push_back(L"close");
    return S_OK;
  }

 private:
  View* view_;
  int generation_;
};

class Environment final : public Unknown<Stub_ICoreWebView2Environment> {
 public:
  Environment() : generation_(Runtime::get().generation) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    done->AddRef();
    int gen = generation_;
    Runtime::get().later([done, gen] {
      Runtime& rt = Runtime::get();
      HRESULT hr = rt.knobs.controller;
      if (!rt.knobs.controller_failures.empty()) {
        hr = rt.knobs.controller_failures.front();
        rt.knobs.controller_failures.pop_front();
      }
      if (dead(gen)) hr = kDead;
      if (FAILED(hr)) {
        rt.in_handler([&] { done->Invoke(hr, nullptr); });
      } else {
        auto* c = new Controller;
        ICoreWebView2* v = nullptr;
        c->get_CoreWebView2(&v);
        rt.view = v;
        v->Release();  // the controller keeps it
        rt.view_ready = true;
        rt.visible = true;
        rt.suspended = false;
        rt.scripts_in_place = 0;
        rt.in_handler([&] { done->Invoke(S_OK, c); });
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

 private:
  int generation_;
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
  g_depth = &depth_;
  g_nested = &nested_loops;
}

Runtime& Runtime::get() {
  static Runtime* r = new Runtime;  // lives as long as the process, like the real runtime
  return *r;
}

void Runtime::later(std::function<void()> f, DWORD ms) {
  if (ms == 0) {
    g_later.push_back(std::move(f));
    PostMessageW(hwnd_, kLater, 0, 0);
    return;
  }
  UINT_PTR id = g_next_timer++;
  g_timed[id] = std::move(f);
  SetTimer(hwnd_, id, ms, nullptr);
}

void Runtime::in_handler(const std::function<void()>& f) {
  ++depth_;
  PostMessageW(hwnd_, kProbe, 0, 0);
  f();
  --depth_;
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

void Runtime::release_handlers() {
  auto release = [](auto& list) {
    for (auto* h : list) h->Release();
    list.clear();
  };
  release(on_request);
  release(on_navigation);
  release(on_frame_navigation);
  release(on_new_window);
  release(on_message);
  release(on_process_failed);
  release(on_key);
  release(on_context_menu);
}

void Runtime::reset() {
  release_handlers();
  g_later.clear();
  for (auto& [id, f] : g_timed) KillTimer(hwnd_, id);
  g_timed.clear();
  calls.clear();
  knobs = Knobs{};
  view = nullptr;
  view_ready = false;
  on_loaded = nullptr;
  documents.clear();
  nested_loops = 0;
  suspended = false;
  visible = true;
  ++generation;  // whatever an earlier test made is gone
  scripts_in_place = 0;
  current_uri.clear();
}

void Runtime::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  std::vector<ICoreWebView2ProcessFailedEventHandler*> handlers = on_process_failed;
  for (auto* h : handlers) h->AddRef();
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    ++generation;
    release_handlers();
    view = nullptr;
    view_ready = false;
    scripts_in_place = 0;
  }
  later([handlers, kind] {
    for (auto* h : handlers) {
      auto* args = new ProcessFailedArgs(kind);
      Runtime::get().in_handler([&] { h->Invoke(nullptr, args); });
      args->Release();
      h->Release();
    }
  });
}

std::vector<std::wstring> Runtime::context_menu(bool editable) {
  auto* items = new MenuItems;
  items->names = editable ? std::vector<std::wstring>{L"emoji", L"undo", L"cut", L"copy", L"paste", L"selectAll",
                                                      L"spellCheck", L"inspectElement"}
                          : std::vector<std::wstring>{L"back", L"reload", L"saveAs", L"print", L"inspectElement"};
  auto* args = new MenuArgs(editable, items);
  // Raised only while the default menus are on; off, no menu shows and no event comes.
  const std::wstring last = [&] {
    std::wstring s;
    for (const auto& c : calls)
      if (c.rfind(L"settings ", 0) == 0) s = c;
    return s;
  }();
  const bool menus_on = last.find(L"menus=1") != std::wstring::npos;
  std::vector<std::wstring> out;
  if (menus_on) {
    for (auto* h : std::vector(on_context_menu)) in_handler([&] { h->Invoke(view, args); });
    if (!args->handled) out = items->names;
  }
  args->Release();
  items->Release();
  return out;
}

bool Runtime::key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT vk) {
  auto* args = new KeyArgs(kind, vk);
  for (auto* h : std::vector(on_key)) in_handler([&] { h->Invoke(nullptr, args); });
  bool handled = args->handled;
  args->Release();
  return handled;
}

fake::Response Runtime::request(const std::wstring& uri) {
  fake::Response out;
  for (auto* h : std::vector(on_request)) {
    auto* args = new RequestArgs(uri);
    in_handler([&] { h->Invoke(view, args); });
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
  for (auto* h : std::vector(frame ? on_frame_navigation : on_navigation)) in_handler([&] { h->Invoke(view, args); });
  bool ok = !args->cancelled;
  args->Release();
  return ok;
}

bool Runtime::new_window_handled(const std::wstring& uri) {
  auto* args = new NewWindowArgs(uri);
  for (auto* h : std::vector(on_new_window)) in_handler([&] { h->Invoke(view, args); });
  bool handled = args->handled;
  args->Release();
  return handled;
}

void Runtime::post_message(const std::wstring& source, const std::wstring& text) {
  auto* args = new MessageArgs(source, text);
  for (auto* h : std::vector(on_message)) in_handler([&] { h->Invoke(view, args); });
  args->Release();
}

HRESULT version_string(LPWSTR* out) {
  Runtime& rt = Runtime::get();
  *out = nullptr;
  if (FAILED(rt.knobs.version)) return rt.knobs.version;
  *out = co_string(L"120.0.0.0 (fake)");
  return S_OK;
}

HRESULT create_environment(PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Runtime& rt = Runtime::get();
  rt.user_data = user_data ? user_data : L"";
  rt.calls.push_back(L"environment " + rt.user_data);
  LPWSTR language = nullptr;
  if (options && SUCCEEDED(options->get_Language(&language)) && language) {
    rt.calls.push_back(L"language " + std::wstring(language));
    CoTaskMemFree(language);
  }
  done->AddRef();
  rt.later([done] {
    Runtime& rt = Runtime::get();
    HRESULT hr = rt.knobs.environment;
    if (!rt.knobs.environment_failures.empty()) {
      hr = rt.knobs.environment_failures.front();
      rt.knobs.environment_failures.pop_front();
    }
    if (FAILED(hr)) {
      rt.in_handler([&] { done->Invoke(hr, nullptr); });
    } else {
      auto* env = new Environment;
      rt.in_handler([&] { done->Invoke(S_OK, env); });
      env->Release();
    }
    done->Release();
  });
  return S_OK;
}

}  // namespace velkor::fake
