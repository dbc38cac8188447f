// The Windows back end of the window: a frameless top-level window of our own with
// WebView2 inside it, the page's dialogs and the opener.
#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <deque>
#include <mutex>

#include "log/log.h"
#include "platform/paths.h"
#include "platform/windows/win.h"
#include "shell/tray.h"
#include "shell/webview.h"
#include "shell/win/no_runtime.h"
#include "shell/win/tray_win.h"
#include "shell/win/webview2_host.h"
#include "shell/win/window_win.h"

namespace velkor::shell {
namespace {

using platform::win::utf8;
using platform::win::wide;
using namespace velkor::shell::win;

constexpr const wchar_t* kWindowClass = L"Velkor.Window";
constexpr UINT kDispatch = WM_APP + 10;
constexpr UINT_PTR kSuspendTimer = 1;
constexpr int kRetryButton = 101;
// Served from memory; a .localhost name never leaves the machine even if a request slipped past.
constexpr const char* kOrigin = kPageOrigin;
constexpr int kResizeBorder = 5;  // logical pixels along the edges that resize the window
constexpr COLORREF kBackground = RGB(0x0b, 0x0f, 0x1a);

std::unique_ptr<WebView2Loader> g_loader;  // loaded once by init_platform

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

std::filesystem::path local_app_data() {
  PWSTR p = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  if (out.empty()) out = platform::temp_folder();
  return out;
}

// One document-start script: the view's own message channel bound once, then every
// bridge script called with it. WebView2 runs it in child frames too; the scripts
// themselves do nothing there.
std::string injected_script(const std::vector<std::string>& scripts) {
  std::string js =
      "(() => {\n"
      "  const wv = window.chrome && window.chrome.webview;\n"
      "  if (!wv) return;\n"
      "  const post = wv.postMessage.bind(wv);\n";
  for (const auto& s : scripts) js += "  (" + s + ")(post, 'windows');\n";
  return js + "})();\n";
}

// A rectangle of size w×h inside the work area `wa`, centred in it; never larger than it.
RECT fit_centred(const RECT& wa, int w, int h) {
  w = std::min(w, static_cast<int>(wa.right - wa.left));
  h = std::min(h, static_cast<int>(wa.bottom - wa.top));
  int x = wa.left + ((wa.right - wa.left) - w) / 2, y = wa.top + ((wa.bottom - wa.top) - h) / 2;
  return RECT{x, y, x + w, y + h};
}

class WinWindow final : public Window {
 public:
  WinWindow(const WindowOptions& o, PageServer serve, WinTimings t)
      : opts_(o), serve_(std::move(serve)), timings_(t) {}
  ~WinWindow() override {
    host_.reset();
    if (hwnd_) DestroyWindow(hwnd_);
    if (brush_) DeleteObject(brush_);
    if (font_) DeleteObject(font_);
  }

  Result<void> create(WebView2Loader& loader) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    brush_ = CreateSolidBrush(kBackground);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WinWindow::proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = brush_;
    wc.lpszClassName = kWindowClass;
    wc.hIcon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    wc.hIconSm = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, wide(opts_.title).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                            nullptr, inst, this);
    if (!hwnd_) return fail("window: " + platform::win::last_error_text());
    place_centred();
    if (!opts_.decorated) {
      // A one-pixel glass edge keeps the system's drop shadow on a window without a frame.
      MARGINS m{0, 0, 0, 1};
      DwmExtendFrameIntoClientArea(hwnd_, &m);
      SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    }

    HostOptions h;
    h.origin = kOrigin;
    h.csp = opts_.csp;
    h.init_script = injected_script(opts_.bridge_scripts);
    h.serve = serve_;
    h.user_data = local_app_data() / L"Velkor" / L"WebView2";
#if VELKOR_WEBVIEW_DEVELOPER
    h.developer = true;
#endif
    h.retry_every = timings_.retry_every;
    h.retry_for = timings_.retry_for;
    host_ = std::make_unique<WebView2Host>(loader, hwnd_, std::move(h));
    // The page's messages are handled from the window's own queue, never inside the
    // runtime's event: a handler that opens a dialog there would run a nested loop the
    // runtime does not survive.
    host_->on_message([this](std::string_view m) {
      dispatch([this, text = std::string(m)] {
        if (message_) message_(text);
      });
    });
    host_->on_failed([this](const std::string&) { show_failure(); });
    host_->on_ready([this] { hide_failure(); });
    layout();
    return {};
  }

  void run() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  void terminate(int code) override {
    exit_code_ = code;
    PostQuitMessage(code);
  }
  int exit_code() const override { return exit_code_; }
  void dispatch(std::function<void()> f) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(std::move(f));
    }
    PostMessageW(hwnd_, kDispatch, 0, 0);
  }

  void on_message(std::function<void(std::string_view)> handler) override { message_ = std::move(handler); }
  std::string origin() const override { return kOrigin; }
  std::string platform_name() const override { return "windows"; }
  void eval(const std::string& js) override { host_->eval(js); }
  void navigate(std::string_view path) override { host_->navigate(kOrigin + std::string(path)); }

  // The first show makes the view; a show after it failed tries again.
  void show() override {
    KillTimer(hwnd_, kSuspendTimer);
    ShowWindow(hwnd_, SW_SHOW);
    if (!host_->started()) host_->start();
    else if (host_->failed()) retry_view();
    if (!failure_shown_) host_->set_visible(true);
  }
  void hide() override {
    ShowWindow(hwnd_, SW_HIDE);
    host_->set_visible(false);
    SetTimer(hwnd_, kSuspendTimer, static_cast<UINT>(timings_.suspend_after.count()), nullptr);
  }
  void minimize() override { ShowWindow(hwnd_, SW_MINIMIZE); }
  void unminimize() override {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  }
  void focus() override {
    SetForegroundWindow(hwnd_);
    if (failure_shown_) SetFocus(retry_);
    else host_->focus();
  }
  void on_session_end(std::function<void()> handler) override { session_end_ = std::move(handler); }
  void toggle_maximize() override { ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE); }
  void start_dragging() override {
    // The button is still down in the view: hand the drag to the system's caption.
    POINT p;
    GetCursorPos(&p);
    ReleaseCapture();
    PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
  }
  void request_close() override { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
  bool visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
  void on_close_requested(std::function<void()> handler) override { close_ = std::move(handler); }

  void open_dialog(const DialogOptions& o, DialogDone done) override;
  Result<void> open_uri(const std::string& uri) override;
  Result<void> reveal_item(const std::string& path) override;

 private:
  UINT dpi() const { return GetDpiForWindow(hwnd_); }

  RECT work_area() const {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcWork;
  }

  // Centred in the work area and never past it: on a small screen at a large scale the
  // page's own title bar would otherwise sit above the screen's top.
  void place_centred() {
    UINT d = dpi();
    RECT r = fit_centred(work_area(), scaled(opts_.width, d), scaled(opts_.height, d));
    SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The view's failure in the window itself, with a retry: the program goes on in the tray.
  void show_failure() {
    if (!text_) {
      NONCLIENTMETRICSW m{};
      m.cbSize = sizeof m;
      SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0, dpi());
      m.lfMessageFont.lfHeight = -scaled(15, dpi());
      font_ = CreateFontIndirectW(&m.lfMessageFont);
      HINSTANCE inst = GetModuleHandleW(nullptr);
      text_ = CreateWindowExW(WS_EX_LAYOUTRTL | WS_EX_RTLREADING, L"STATIC", view_failed_text().c_str(),
                              WS_CHILD | SS_CENTER, 0, 0, 0, 0, hwnd_, nullptr, inst, nullptr);
      retry_ = CreateWindowExW(WS_EX_LAYOUTRTL | WS_EX_RTLREADING, L"BUTTON", L"تلاش دوباره",
                               WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, hwnd_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRetryButton)), inst, nullptr);
      SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
      SendMessageW(retry_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    failure_shown_ = true;
    host_->set_visible(false);
    layout();
    ShowWindow(text_, SW_SHOW);
    ShowWindow(retry_, SW_SHOW);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  void hide_failure() {
    if (!failure_shown_) return;
    failure_shown_ = false;
    ShowWindow(text_, SW_HIDE);
    ShowWindow(retry_, SW_HIDE);
    host_->set_visible(IsWindowVisible(hwnd_) != FALSE);
  }

  void retry_view() {
    logging::info("window.view_retry");
    host_->retry();
  }

  // Logoff or shutdown: the tunnel stops and the saves are written before the session
  // ends, as on the tray's quit; the system is told why it waits meanwhile.
  void end_session() {
    if (session_ended_ || !session_end_) return;
    session_ended_ = true;
    logging::info("app.session_end");
    ShutdownBlockReasonCreate(hwnd_, L"ولکور در حال قطع اتصال است…");
    session_end_();
    ShutdownBlockReasonDestroy(hwnd_);
  }

  int border() const { return IsZoomed(hwnd_) || opts_.decorated ? 0 : scaled(kResizeBorder, dpi()); }

  // The view fills the window but for a thin edge where our own window takes the mouse
  // and answers with the resize handles.
  void layout() {
    if (!host_) return;
    RECT r;
    GetClientRect(hwnd_, &r);
    if (text_) {
      int w = r.right - r.left, h = r.bottom - r.top, d = static_cast<int>(dpi());
      int bw = MulDiv(140, d, 96), bh = MulDiv(36, d, 96), th = MulDiv(120, d, 96), m = MulDiv(24, d, 96);
      MoveWindow(text_, m, h / 2 - th, std::max(0, w - 2 * m), th, TRUE);
      MoveWindow(retry_, (w - bw) / 2, h / 2 + m / 2, bw, bh, TRUE);
    }
    int b = border();
    r.left += b;
    r.top += b;
    r.right = std::max(r.left, r.right - b);
    r.bottom = std::max(r.top, r.bottom - b);
    host_->set_bounds(r);
  }

  LRESULT hit_test(LPARAM lp) {
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    RECT r;
    GetWindowRect(hwnd_, &r);
    int b = std::max(border(), 1);
    bool left = p.x < r.left + b, right = p.x >= r.right - b, top = p.y < r.top + b, bottom = p.y >= r.bottom - b;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return HTCLIENT;
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_NCCALCSIZE:
        if (wp && !opts_.decorated) {
          // No frame: the client area is the whole window, but a maximised window
          // would reach past the screen by its frame's thickness.
          if (IsZoomed(hwnd_)) {
            auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
            int f = GetSystemMetricsForDpi(SM_CXFRAME, dpi()) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi());
            p->rgrc[0].left += f;
            p->rgrc[0].top += f;
            p->rgrc[0].right -= f;
            p->rgrc[0].bottom -= f;
          }
          return 0;
        }
        break;
      case WM_NCHITTEST:
        if (!opts_.decorated) return hit_test(lp);
        break;
      case WM_SIZE:
        // A minimised window has no size worth giving the page: it would lay itself out
        // for nothing and again on restore.
        if (wp != SIZE_MINIMIZED) layout();
        return 0;
      case WM_MOVE:
        // Popups the view draws (a <select>'s list) open where the window is now.
        if (host_) host_->parent_moved();
        return 0;
      case WM_ACTIVATE:
        // Back through Alt+Tab: the keys go to the page again, not to our own window.
        if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp) && host_ && !failure_shown_) host_->focus();
        break;
      case WM_GETMINMAXINFO: {
        // The minimum fits in the work area, or the window could not fit on a small screen.
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        RECT wa = work_area();
        mm->ptMinTrackSize.x = std::min<LONG>(scaled(opts_.min_width, dpi()), wa.right - wa.left);
        mm->ptMinTrackSize.y = std::min<LONG>(scaled(opts_.min_height, dpi()), wa.bottom - wa.top);
        return 0;
      }
      case WM_TIMER:
        if (wp == kSuspendTimer) {
          KillTimer(hwnd_, kSuspendTimer);
          if (host_ && !IsWindowVisible(hwnd_)) host_->suspend();
          return 0;
        }
        break;
      case WM_COMMAND:
        if (LOWORD(wp) == kRetryButton && HIWORD(wp) == BN_CLICKED) {
          retry_view();
          return 0;
        }
        break;
      case WM_CTLCOLORSTATIC:
        SetTextColor(reinterpret_cast<HDC>(wp), RGB(0xe6, 0xe9, 0xf0));
        SetBkColor(reinterpret_cast<HDC>(wp), kBackground);
        return reinterpret_cast<LRESULT>(brush_);
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wp) end_session();
        return 0;
      case WM_DPICHANGED: {
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SETFOCUS:
        if (failure_shown_) SetFocus(retry_);
        else if (host_) host_->focus();
        return 0;
      case WM_CLOSE:
        // Closing hides; only the tray's quit ends the program.
        if (close_) close_();
        else hide();
        return 0;
      case kDispatch: {
        std::deque<std::function<void()>> now;
        {
          std::lock_guard<std::mutex> lock(m_);
          now.swap(queue_);
        }
        for (auto& f : now) f();
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
  }

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<WinWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      self->hwnd_ = h;
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    return self ? self->handle(msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
  }

  WindowOptions opts_;
  PageServer serve_;
  WinTimings timings_;
  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
  HFONT font_ = nullptr;
  HWND text_ = nullptr;   // the failure's text and its retry button
  HWND retry_ = nullptr;
  bool failure_shown_ = false;
  bool session_ended_ = false;
  std::function<void()> session_end_;
  std::unique_ptr<WebView2Host> host_;
  std::function<void(std::string_view)> message_;
  std::function<void()> close_;
  int exit_code_ = 0;
  std::mutex m_;
  std::deque<std::function<void()>> queue_;
};

void WinWindow::open_dialog(const DialogOptions& o, DialogDone done) {
  Com<IFileOpenDialog> dlg;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dlg.put())))) {
    done(std::nullopt);
    return;
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dlg->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  if (o.directory) flags |= FOS_PICKFOLDERS;
  if (o.multiple) flags |= FOS_ALLOWMULTISELECT;
  dlg->SetOptions(flags);
  if (!o.title.empty()) dlg->SetTitle(wide(o.title).c_str());
  // COMDLG_FILTERSPEC keeps pointers: the texts live here until the dialog is done.
  std::vector<std::pair<std::wstring, std::wstring>> texts;
  if (!o.directory) {
    for (const auto& f : o.filters) {
      std::wstring patterns;
      for (const auto& e : f.extensions) patterns += (patterns.empty() ? L"" : L";") + (e == "*" ? L"*.*" : L"*." + wide(e));
      if (!patterns.empty()) texts.emplace_back(wide(f.name), patterns);
    }
    std::vector<COMDLG_FILTERSPEC> dialog_filters;
    for (const auto& t : texts) dialog_filters.push_back({t.first.c_str(), t.second.c_str()});
    if (!dialog_filters.empty()) dlg->SetFileTypes(static_cast<UINT>(dialog_filters.size()), dialog_filters.data());
  }
  if (FAILED(dlg->Show(hwnd_))) {
    done(std::nullopt);  // cancelled
    return;
  }
  Com<IShellItemArray> items;
  DWORD n = 0;
  std::vector<std::string> paths;
  if (SUCCEEDED(dlg->GetResults(items.put())) && items && SUCCEEDED(items->GetCount(&n))) {
    for (DWORD i = 0; i < n; ++i) {
      Com<IShellItem> item;
      PWSTR p = nullptr;
      if (SUCCEEDED(items->GetItemAt(i, item.put())) && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &p))) {
        paths.push_back(utf8(p));
        CoTaskMemFree(p);
      }
    }
  }
  if (paths.empty()) done(std::nullopt);
  else done(std::move(paths));
}

Result<void> WinWindow::open_uri(const std::string& uri) {
  if (!openable_address(uri)) return fail("only web and mail addresses are opened");
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(hwnd_, L"open", wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return fail("ShellExecute: " + platform::win::error_text(static_cast<DWORD>(r)));
  return {};
}

Result<void> WinWindow::reveal_item(const std::string& path) {
  PIDLIST_ABSOLUTE pidl = nullptr;
  HRESULT hr = SHParseDisplayName(platform::path_from_utf8(path).wstring().c_str(), nullptr, &pidl, 0, nullptr);
  if (SUCCEEDED(hr)) {
    hr = SHOpenFolderAndSelectItems(pidl, 0, nullptr, 0);
    CoTaskMemFree(pidl);
  }
  if (FAILED(hr)) return fail(hresult_text(hr));
  return {};
}

}  // namespace

Result<void> init_platform(int&, char**&) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return fail("COM: " + hresult_text(hr));
  // The loader sits beside the program; a missing runtime ends here, before any window.
  auto self = platform::executable_path();
  auto loader = load_webview2((self ? self->parent_path() : std::filesystem::path()) / L"WebView2Loader.dll");
  if (!loader) return fail(loader.error());
  std::wstring version;
  hr = (*loader)->runtime_version(version);
  if (FAILED(hr)) exit_without_runtime(hr);
  logging::info("window.webview2", logging::field("version", utf8(version)));
  g_loader = std::move(*loader);
  return {};
}

std::wstring win::view_failed_text() {
  return wide(
      "صفحهٔ ولکور نمایش داده نشد.\n"
      "اتصال و برنامه همچنان کار می‌کنند و از نماد ولکور کنار ساعت در دسترس‌اند.");
}

Result<std::unique_ptr<Window>> win::create_window_win(const WindowOptions& opts, PageServer serve,
                                                       WebView2Loader& loader, WinTimings timings) {
  auto w = std::make_unique<WinWindow>(opts, std::move(serve), timings);
  if (auto made = w->create(loader); !made) return fail(made.error());
  return std::unique_ptr<Window>(std::move(w));
}

Result<std::unique_ptr<Window>> create_window(const WindowOptions& opts, PageServer server) {
  if (!g_loader) return fail("WebView2 is not loaded");
  return win::create_window_win(opts, std::move(server), *g_loader);
}

// A windowed program has no stderr: the user sees the message, the log keeps the reason.
// A start in the tray shows nothing (no one asked for a window); it is in the log.
void show_startup_failure(const std::string& why, bool background) {
  if (background) return;
  std::wstring text = wide("ولکور نتوانست شروع به کار کند.\n\n" + why);
  MessageBoxW(nullptr, text.c_str(), L"Velkor", MB_OK | MB_ICONERROR | MB_RTLREADING | MB_RIGHT | MB_SETFOREGROUND);
}

Result<std::unique_ptr<Tray>> create_tray(TrayOptions opts) {
  return create_tray_win(std::move(opts), [](DWORD m, NOTIFYICONDATAW* d) { return Shell_NotifyIconW(m, d); });
}

}  // namespace velkor::shell
