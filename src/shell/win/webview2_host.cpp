#include "shell/win/webview2_host.h"

#include <shlwapi.h>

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

}  // namespace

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

Result<void> WebView2Host::start() {
  std::weak_ptr<WebView2Host*> alive = alive_;
  auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [alive](HRESULT hr, ICoreWebView2Environment* env) {
        if (auto self = alive.lock()) (*self)->environment_ready(hr, env);
        return S_OK;
      });
  HRESULT hr = loader_.create_environment(opts_.user_data.wstring(), done.get());
  if (FAILED(hr)) return fail("WebView2: " + hresult_text(hr));
  return {};
}

void WebView2Host::environment_ready(HRESULT hr, ICoreWebView2Environment* env) {
  if (FAILED(hr) || !env) return fail_with("environment", FAILED(hr) ? hr : E_POINTER);
  env_ = Com<ICoreWebView2Environment>(env);
  std::weak_ptr<WebView2Host*> alive = alive_;
  auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [alive](HRESULT hr, ICoreWebView2Controller* c) {
        if (auto self = alive.lock()) (*self)->controller_ready(hr, c);
        return S_OK;
      });
  hr = env_->CreateCoreWebView2Controller(parent_, done.get());
  if (FAILED(hr)) fail_with("controller", hr);
}

void WebView2Host::controller_ready(HRESULT hr, ICoreWebView2Controller* controller) {
  if (FAILED(hr) || !controller) return fail_with("controller", FAILED(hr) ? hr : E_POINTER);
  controller_ = Com<ICoreWebView2Controller>(controller);
  Com<ICoreWebView2> view;
  hr = controller_->get_CoreWebView2(view.put());
  if (FAILED(hr) || !view) return fail_with("view", FAILED(hr) ? hr : E_POINTER);
  view_ = view;
  configure();
  controller_->put_Bounds(bounds_);
  controller_->put_IsVisible(visible_);
  auto waiting = std::move(pending_);
  pending_.clear();
  for (auto& f : waiting) f();
}

void WebView2Host::configure() {
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    BOOL dev = opts_.developer ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(dev);
    settings->put_AreDefaultContextMenusEnabled(dev);
    settings->put_IsZoomControlEnabled(dev);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Reload, print, find and zoom keys belong to a browser, not to this window.
    if (auto s3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
      s3->put_AreBrowserAcceleratorKeysEnabled(dev);
  }
  view_->AddScriptToExecuteOnDocumentCreated(wide(opts_.init_script).c_str(), nullptr);
  view_->AddWebResourceRequestedFilter((origin_ + L"*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

  std::weak_ptr<WebView2Host*> alive = alive_;
  EventRegistrationToken token{};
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
          logging::warn("window.navigation_refused", "uri=" + utf8(uri.str()));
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
              logging::warn("window.message_refused", "source=" + utf8(source.str()));
              return S_OK;
            }
            if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;  // not a string
            if ((*self)->message_) (*self)->message_(utf8(text.str()));
            return S_OK;
          })
          .get(),
      &token);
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

void WebView2Host::fail_with(const std::string& what, HRESULT hr) {
  pending_.clear();
  if (failed_once_) return;
  failed_once_ = true;
  std::string why = "WebView2 " + what + ": " + hresult_text(hr);
  logging::error("window.webview_failed", why);
  if (failed_) failed_(why);
}

void WebView2Host::when_ready(std::function<void()> f) {
  if (view_) f();
  else if (!failed_once_) pending_.push_back(std::move(f));
}

void WebView2Host::navigate(const std::string& url) {
  when_ready([this, url] { view_->Navigate(wide(url).c_str()); });
}

void WebView2Host::eval(const std::string& js) {
  when_ready([this, js] { view_->ExecuteScript(wide(js).c_str(), nullptr); });
}

void WebView2Host::set_bounds(const RECT& r) {
  bounds_ = r;
  if (controller_) controller_->put_Bounds(r);
}

void WebView2Host::set_visible(bool visible) {
  visible_ = visible;
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2Host::focus() {
  when_ready([this] { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); });
}

}  // namespace velkor::shell::win
