#include "shell/win/webview2_host.h"

#include <shlwapi.h>

#include <algorithm>
#include <map>
#include <utility>

#include "log/log.h"
#include "platform/windows/win.h"

namespace velkor::shell::win {
namespace {

using platform::win::utf8;
using platform::win::wide;

int hex(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The file path of an address under the origin: no query or fragment, %XX decoded.
std::string page_path(std::wstring_view rest) {
  rest = rest.substr(0, rest.find_first_of(L"?#"));
  std::string bytes = utf8(rest);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int hi = 0, lo = 0;
    if (bytes[i] == '%' && i + 2 < bytes.size() && (hi = hex(bytes[i + 1])) >= 0 && (lo = hex(bytes[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out.empty() ? "index.html" : out;
}

// Errors that pass on their own: early at logon (0x80070490), and while the previous
// browser process of the same profile is still leaving (0x800700AA).
bool passing(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_BUSY);
}

const char* kind_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "browser_exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "render_exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "render_unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED: return "frame_render_exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED: return "utility_exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED: return "sandbox_helper_exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED: return "gpu_exited";
    default: return "other";
  }
}

// Delayed calls on the main thread's timers (no window of their own).
std::map<UINT_PTR, std::function<void()>>& timers() {
  static std::map<UINT_PTR, std::function<void()>> m;
  return m;
}

}  // namespace

void CALLBACK WebView2Host::timer_proc(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = timers().find(id);
  if (it == timers().end()) return;
  auto f = std::move(it->second);
  timers().erase(it);
  f();
}

void WebView2Host::after(std::chrono::milliseconds delay, std::function<void()> f) {
  UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(std::max<long long>(delay.count(), USER_TIMER_MINIMUM)),
                         &WebView2Host::timer_proc);
  if (id) timers()[id] = std::move(f);
}

WebView2Host::WebView2Host(WebView2Loader& loader, HWND parent, HostOptions opts)
    : loader_(loader),
      parent_(parent),
      opts_(std::move(opts)),
      origin_(wide(opts_.origin)),
      alive_(std::make_shared<WebView2Host*>(this)) {}

WebView2Host::~WebView2Host() {
  alive_.reset();
  if (controller_) controller_->Close();
}

void WebView2Host::start() {
  if (started_) return;
  started_ = true;
  give_up_at_ = std::chrono::steady_clock::now() + opts_.retry_for;
  create();
}

void WebView2Host::retry() {
  if (!failed_once_) return;
  failed_once_ = false;
  crashes_.clear();
  started_ = true;
  give_up_at_ = std::chrono::steady_clock::now() + opts_.retry_for;
  drop_view();
  create();
}

void WebView2Host::create() {
  const int gen = ++generation_;
  std::weak_ptr<WebView2Host*> alive = alive_;
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [alive, gen](HRESULT hr, ICoreWebView2Environment* env) {
        if (auto self = alive.lock()) (*self)->environment_ready(gen, hr, env);
        return S_OK;
      });
  HRESULT hr = loader_.create_environment({opts_.user_data.wstring(), opts_.language}, done.get());
  if (FAILED(hr)) creation_failed("environment", hr);
}

void WebView2Host::environment_ready(int gen, HRESULT hr, ICoreWebView2Environment* env) {
  if (gen != generation_) return;
  if (FAILED(hr) || !env) return creation_failed("environment", FAILED(hr) ? hr : E_POINTER);
  env_ = Com<ICoreWebView2Environment>(env);
  std::weak_ptr<WebView2Host*> alive = alive_;
  auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [alive, gen](HRESULT hr, ICoreWebView2Controller* c) {
        if (auto self = alive.lock()) (*self)->controller_ready(gen, hr, c);
        return S_OK;
      });
  hr = env_->CreateCoreWebView2Controller(parent_, done.get());
  if (FAILED(hr)) creation_failed("controller", hr);
}

void WebView2Host::controller_ready(int gen, HRESULT hr, ICoreWebView2Controller* controller) {
  if (gen != generation_) return;
  if (FAILED(hr) || !controller) return creation_failed("controller", FAILED(hr) ? hr : E_POINTER);
  controller_ = Com<ICoreWebView2Controller>(controller);
  Com<ICoreWebView2> view;
  hr = controller_->get_CoreWebView2(view.put());
  if (FAILED(hr) || !view) return creation_failed("view", FAILED(hr) ? hr : E_POINTER);
  view_ = view;
  // Hidden until asked: a view made for a window nobody sees paints nothing.
  controller_->put_IsVisible(visible_ ? TRUE : FALSE);
  controller_->put_Bounds(bounds_);
  configure();
}

// The bridge script is in place only once this completion ran: a document made before
// it would start without the bridge. Nothing reaches the view until then.
void WebView2Host::script_added(int gen, HRESULT hr) {
  if (gen != generation_ || !view_) return;
  if (FAILED(hr)) return creation_failed("script", hr);
  ready_ = true;
  logging::info("window.view_ready");
  flush();
  if (ready_cb_) ready_cb_();
}

void WebView2Host::flush() {
  auto waiting = std::move(pending_);
  pending_.clear();
  held_scripts_ = 0;
  const bool reload = std::exchange(reload_when_ready_, false);
  for (auto& h : waiting)
    if (!(reload && h.script)) h.run();
  if (reload && view_) view_->Reload();
}

void WebView2Host::configure() {
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    BOOL dev = opts_.developer ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(dev);
    // On, so text fields keep cut, copy and paste; everything else is taken out below.
    settings->put_AreDefaultContextMenusEnabled(TRUE);
    settings->put_IsZoomControlEnabled(dev);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Reload, print, find and zoom keys belong to a browser, not to this window.
    if (auto s3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      s3->put_AreBrowserAcceleratorKeysEnabled(dev);
    // The sign-in fields would collect suggestions and offer to save passwords.
    if (auto s4 = settings.as<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      s4->put_IsGeneralAutofillEnabled(FALSE);
      s4->put_IsPasswordAutosaveEnabled(FALSE);
    }
    // A window of its own, not a page to zoom or swipe back from.
    if (auto s5 = settings.as<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) s5->put_IsPinchZoomEnabled(FALSE);
    if (auto s6 = settings.as<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
      s6->put_IsSwipeNavigationEnabled(FALSE);
  }
  // The page's colour from the first frame on, not a white flash.
  if (auto c2 = controller_.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
    c2->put_DefaultBackgroundColor(opts_.background);
  // A file dropped from outside would make the view navigate to it.
  if (auto c4 = controller_.as<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) c4->put_AllowExternalDrop(FALSE);

  std::weak_ptr<WebView2Host*> alive = alive_;
  EventRegistrationToken token{};
  view_->AddWebResourceRequestedFilter((origin_ + L"*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto self = alive.lock();
            return self && args ? (*self)->serve(args) : S_OK;
          })
          .get(),
      &token);

  // Only the page's own addresses, in the window and in any frame.
  auto guard = handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto self = alive.lock();
        if (!self || !args) return S_OK;
        CoString uri;
        if (FAILED(args->get_Uri(uri.put())) || !(*self)->own_address(uri.str())) {
          args->put_Cancel(TRUE);
          logging::warn("window.navigation_refused", logging::field("uri", utf8(uri.str())));
        }
        return S_OK;
      });
  view_->add_NavigationStarting(guard.get(), &token);
  view_->add_FrameNavigationStarting(guard.get(), &token);

  // No second window, whatever it would show.
  view_->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args) args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  // A message counts only when the document that sent it is the page itself.
  view_->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto self = alive.lock();
            if (!self || !args) return S_OK;
            CoString source, text;
            if (FAILED(args->get_Source(source.put())) || !(*self)->own_address(source.str())) {
              logging::warn("window.message_refused", logging::field("source", utf8(source.str())));
              return S_OK;
            }
            if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;  // not a string
            if ((*self)->message_) (*self)->message_(utf8(text.str()));
            return S_OK;
          })
          .get(),
      &token);

  // The context menu: in text fields only, and only cut, copy and paste (the configuration
  // editor needs a paste by mouse); developer builds keep the whole menu.
  if (auto v11 = view_.as<ICoreWebView2_11>(IID_ICoreWebView2_11); v11 && !opts_.developer) {
    v11->add_ContextMenuRequested(
        handler<ICoreWebView2ContextMenuRequestedEventHandler>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
              if (!args) return S_OK;
              Com<ICoreWebView2ContextMenuTarget> target;
              Com<ICoreWebView2ContextMenuItemCollection> items;
              BOOL editable = FALSE;
              if (FAILED(args->get_ContextMenuTarget(target.put())) || !target ||
                  FAILED(target->get_IsEditable(&editable)) || !editable ||
                  FAILED(args->get_MenuItems(items.put())) || !items)
                return args->put_Handled(TRUE);  // no menu at all
              UINT32 n = 0;
              items->get_Count(&n);
              for (UINT32 i = n; i-- > 0;) {
                Com<ICoreWebView2ContextMenuItem> item;
                CoString name;
                if (FAILED(items->GetValueAtIndex(i, item.put())) || !item || FAILED(item->get_Name(name.put()))) {
                  items->RemoveValueAtIndex(i);
                  continue;
                }
                const std::wstring n2 = name.str();
                if (n2 != L"cut" && n2 != L"copy" && n2 != L"paste") items->RemoveValueAtIndex(i);
              }
              return S_OK;
            })
            .get(),
        &token);
  }

  // The runtime's processes can end under us: see process_failed.
  view_->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            auto self = alive.lock();
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (self && args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) (*self)->process_failed(kind);
            return S_OK;
          })
          .get(),
      &token);

  // Alt+Space while the page has the keys: the window's system menu, as anywhere else.
  HWND parent = parent_;
  controller_->add_AcceleratorKeyPressed(
      handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [parent](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            if (!args || FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
            if (kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN && key == VK_SPACE) {
              args->put_Handled(TRUE);
              PostMessageW(parent, WM_SYSCOMMAND, SC_KEYMENU, ' ');
            }
            return S_OK;
          })
          .get(),
      &token);

  const int gen = generation_;
  HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(
      wide(opts_.init_script).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [alive, gen](HRESULT hr, LPCWSTR) {
            if (auto self = alive.lock()) (*self)->script_added(gen, hr);
            return S_OK;
          })
          .get());
  if (FAILED(hr)) creation_failed("script", hr);
}

HRESULT WebView2Host::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  CoString uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) return S_OK;
  std::wstring address = uri.str();
  if (!own_address(address) || !env_) return S_OK;
  std::optional<PageFile> file;
  if (opts_.serve) file = opts_.serve(page_path(std::wstring_view(address).substr(origin_.size())));

  std::wstring headers = L"Content-Security-Policy: " + wide(opts_.csp) + L"\r\nX-Content-Type-Options: nosniff";
  if (file) headers = L"Content-Type: " + wide(file->mime) + L"\r\n" + headers;
  Com<IStream> body;
  if (file) {
    *body.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(file->data.data()),
                                    static_cast<UINT>(file->data.size()));
    if (!body) return E_OUTOFMEMORY;
  }
  Com<ICoreWebView2WebResourceResponse> response;
  HRESULT hr = env_->CreateWebResourceResponse(body.get(), file ? 200 : 404, file ? L"OK" : L"Not Found",
                                               headers.c_str(), response.put());
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

bool WebView2Host::own_address(std::wstring_view uri) const {
  return uri.size() >= origin_.size() && uri.substr(0, origin_.size()) == origin_;
}

// A passing error is tried again until the deadline; anything else, or the deadline, is
// given up on. What waited for the view keeps waiting for the next attempt.
void WebView2Host::creation_failed(const std::string& what, HRESULT hr) {
  drop_view();
  const int gen = generation_;
  if (passing(hr) && std::chrono::steady_clock::now() < give_up_at_) {
    logging::warn("window.webview_retry", what + ": " + hresult_text(hr));
    std::weak_ptr<WebView2Host*> alive = alive_;
    after(opts_.retry_every, [alive, gen] {
      auto self = alive.lock();
      if (self && (*self)->generation_ == gen && !(*self)->failed_once_) (*self)->create();
    });
    return;
  }
  give_up("WebView2 " + what + ": " + hresult_text(hr));
}

// Each kind is logged. A page that crashed or hangs is reloaded; a lost browser process
// takes the environment with it, so everything is made again and the page loaded anew.
// Either way the page boots again from the core's state; the core never notices.
void WebView2Host::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  const bool page = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                    kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  logging::warn("window.process_failed", std::string("kind=") + kind_name(kind));
  // Other processes (GPU, utilities, frames we do not have) the runtime brings back itself.
  if (!browser && !page) return;
  auto now = std::chrono::steady_clock::now();
  std::erase_if(crashes_, [&](auto t) { return now - t > opts_.crash_window; });
  crashes_.push_back(now);
  if (static_cast<int>(crashes_.size()) >= opts_.crash_limit) {
    give_up(std::to_string(crashes_.size()) + " failures of the view within a minute (last: " + kind_name(kind) + ")");
    return;
  }
  if (page) {
    if (view_) view_->Reload();
    return;
  }
  drop_view();
  give_up_at_ = now + opts_.retry_for;
  create();
}

void WebView2Host::drop_view() {
  ++generation_;
  if (controller_) controller_->Close();
  controller_.reset();
  view_.reset();
  env_.reset();
  ready_ = false;
  suspended_ = false;
  // The next view loads the page afresh: what was meant for the old page goes.
  std::erase_if(pending_, [](const Held& h) { return h.script; });
  held_scripts_ = 0;
  reload_when_ready_ = false;
  if (!page_url_.empty()) {
    std::erase_if(pending_, [](const Held& h) { return h.navigation; });
    std::string url = page_url_;
    pending_.insert(pending_.begin(), Held{[this, url] { view_->Navigate(wide(url).c_str()); }, false, true});
  }
}

void WebView2Host::give_up(const std::string& why) {
  drop_view();
  if (failed_once_) return;
  failed_once_ = true;
  logging::error("window.webview_failed", why);
  if (failed_) failed_(why);
}

void WebView2Host::when_ready(std::function<void()> f, bool script, bool navigation) {
  if (ready_ && !suspended_) return f();
  if (script && ++held_scripts_ > opts_.max_held) {
    // Too much for a page nobody sees: it starts again from the core's state instead.
    std::erase_if(pending_, [](const Held& h) { return h.script; });
    held_scripts_ = 0;
    reload_when_ready_ = ready_;
    return;
  }
  pending_.push_back({std::move(f), script, navigation});
}

void WebView2Host::navigate(const std::string& url) {
  page_url_ = url;
  when_ready([this, url] { view_->Navigate(wide(url).c_str()); }, false, true);
}

void WebView2Host::eval(const std::string& js) {
  when_ready([this, js] { view_->ExecuteScript(wide(js).c_str(), nullptr); }, true, false);
}

void WebView2Host::set_bounds(const RECT& r) {
  bounds_ = r;
  if (controller_) controller_->put_Bounds(r);
}

// Shown, the view resumes (a suspended one too) and gets what waited meanwhile.
void WebView2Host::set_visible(bool visible) {
  visible_ = visible;
  if (!controller_) return;
  controller_->put_IsVisible(visible ? TRUE : FALSE);
  if (visible && suspended_) {
    if (auto v3 = view_.as<ICoreWebView2_3>(IID_ICoreWebView2_3)) v3->Resume();
    suspended_ = false;
    if (ready_) flush();
  }
}

void WebView2Host::suspend() {
  if (!ready_ || visible_ || suspended_) return;
  auto v3 = view_.as<ICoreWebView2_3>(IID_ICoreWebView2_3);
  if (!v3) return;
  // Scripts wait from now on; a refused suspension lets them through again.
  suspended_ = true;
  std::weak_ptr<WebView2Host*> alive = alive_;
  const int gen = generation_;
  HRESULT hr = v3->TrySuspend(handler<ICoreWebView2TrySuspendCompletedHandler>(
                                  IID_ICoreWebView2TrySuspendCompletedHandler,
                                  [alive, gen](HRESULT hr, BOOL ok) {
                                    auto self = alive.lock();
                                    if (!self || (*self)->generation_ != gen || !(*self)->suspended_) return S_OK;
                                    if (FAILED(hr) || !ok) {
                                      (*self)->suspended_ = false;
                                      (*self)->flush();
                                    } else {
                                      logging::info("window.view_suspended");
                                    }
                                    return S_OK;
                                  })
                                  .get());
  if (FAILED(hr)) {
    suspended_ = false;
    flush();
  }
}

void WebView2Host::focus() {
  when_ready([this] { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); });
}

void WebView2Host::parent_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

}  // namespace velkor::shell::win
