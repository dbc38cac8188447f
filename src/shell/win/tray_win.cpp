// Version 4 of the notification icon: the shell sends NIN_SELECT / NIN_KEYSELECT for the
// primary click and WM_CONTEXTMENU for the menu, on top of the raw mouse messages; only
// the first three are acted on, or every action would run twice.
#include "shell/win/tray_win.h"

#include <windowsx.h>

#include <utility>
#include <vector>

#include "log/log.h"
#include "platform/windows/win.h"

namespace velkor::shell::win {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr UINT_PTR kAddTimer = 1;

HICON icon_from_png(std::string_view png) {
  if (!png.empty()) {
    int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                          static_cast<DWORD>(png.size()), TRUE, 0x00030000, cx, cy,
                                          LR_DEFAULTCOLOR);
    if (icon) return icon;
  }
  return nullptr;
}

class WinTray final : public Tray {
 public:
  WinTray(TrayOptions o, NotifyIcon notify, TrayRetry retry)
      : opts_(std::move(o)), notify_(std::move(notify)), retry_(retry) {}
  ~WinTray() override {
    if (hwnd_) {
      remove();
      DestroyWindow(hwnd_);
    }
    if (icon_) DestroyIcon(icon_);
  }

  bool build(std::string& error) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WinTray::proc;
    wc.hInstance = inst;
    wc.lpszClassName = kTrayWindowClass;
    RegisterClassExW(&wc);  // already registered by an earlier tray is fine
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"Velkor", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            inst, this);
    if (!hwnd_) {
      error = "tray window: " + platform::win::last_error_text();
      return false;
    }
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // Explorer runs at a higher level than some hosts: let its notice through.
    ChangeWindowMessageFilterEx(hwnd_, taskbar_created_, MSGFLT_ALLOW, nullptr);
    icon_ = icon_from_png(opts_.icon_png);
    if (!icon_) icon_ = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    if (!icon_) icon_ = LoadIconW(nullptr, IDI_APPLICATION);
    tip_ = tray_tooltip(opts_.status_text);
    if (!add()) {
      // Explorer may not be up yet (a start at logon): the program goes on and tries again.
      logging::warn("shell.tray_add_failed", "error=" + platform::win::last_error_text());
      retry_until_ = GetTickCount64() + static_cast<ULONGLONG>(retry_.for_.count());
      SetTimer(hwnd_, kAddTimer, static_cast<UINT>(retry_.every.count()), nullptr);
    }
    return true;
  }

  void set_status_text(const std::string& text) override {
    tip_ = tray_tooltip(text);
    NOTIFYICONDATAW nid = data(NIF_TIP | NIF_SHOWTIP);
    notify_(NIM_MODIFY, &nid);
  }

  void set_icon(std::string_view png, const std::string&) override {
    HICON next = icon_from_png(png);
    if (!next) return;
    HICON old = std::exchange(icon_, next);
    NOTIFYICONDATAW nid = data(NIF_ICON);
    notify_(NIM_MODIFY, &nid);
    if (old) DestroyIcon(old);
  }

  // The menu is built when it opens, from these.
  void set_items(std::vector<TrayItem> items) override { opts_.items = std::move(items); }

  // The icon's own balloon (a toast on Windows 10 and later), quiet while the user asks for quiet.
  void notify(const std::string& title, const std::string& body) override {
    NOTIFYICONDATAW nid = data(NIF_INFO);
    wcsncpy(nid.szInfoTitle, balloon_text(title, std::size(nid.szInfoTitle)).c_str(), std::size(nid.szInfoTitle) - 1);
    wcsncpy(nid.szInfo, balloon_text(body, std::size(nid.szInfo)).c_str(), std::size(nid.szInfo) - 1);
    nid.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON | NIIF_RESPECT_QUIET_TIME;
    nid.hBalloonIcon = icon_;
    notify_(NIM_MODIFY, &nid);
  }

 private:
  NOTIFYICONDATAW data(UINT flags) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = kIconId;
    nid.uFlags = flags;
    nid.uCallbackMessage = kIconMessage;
    nid.hIcon = icon_;
    wcsncpy(nid.szTip, tip_.c_str(), std::size(nid.szTip) - 1);
    return nid;
  }

  bool add() {
    NOTIFYICONDATAW nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!notify_(NIM_ADD, &nid)) return false;
    added_ = true;
    nid.uVersion = NOTIFYICON_VERSION_4;
    notify_(NIM_SETVERSION, &nid);
    return true;
  }

  void remove() {
    NOTIFYICONDATAW nid = data(0);
    notify_(NIM_DELETE, &nid);
    added_ = false;
  }

  void show_menu(int x, int y) {
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < opts_.items.size(); ++i)
      AppendMenuW(menu, MF_STRING, i + 1, platform::win::wide(opts_.items[i].label).c_str());
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(hwnd_);
    UINT cmd = static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LAYOUTRTL | TPM_RIGHTALIGN | TPM_BOTTOMALIGN, x, y, hwnd_,
        nullptr));
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (cmd >= 1 && cmd <= opts_.items.size() && opts_.on_item) opts_.on_item(opts_.items[cmd - 1].id);
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == taskbar_created_ && taskbar_created_) {
      // Explorer (re)started and the icon went with it; a host that kept it would refuse
      // a second add, so the old one goes first.
      remove();
      if (add()) KillTimer(hwnd_, kAddTimer);
      return 0;
    }
    if (msg == WM_TIMER && wp == kAddTimer) {
      if (add() || GetTickCount64() > retry_until_) KillTimer(hwnd_, kAddTimer);
      if (!added_ && GetTickCount64() > retry_until_) logging::error("shell.tray_gave_up");
      return 0;
    }
    // The session ends and the process with it, unwound or not: the icon goes first.
    if (msg == WM_ENDSESSION && wp) {
      if (added_) remove();
      return 0;
    }
    if (msg == kIconMessage) {
      switch (LOWORD(lp)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
          if (opts_.on_activate) opts_.on_activate();
          break;
        case WM_CONTEXTMENU:
          show_menu(GET_X_LPARAM(wp), GET_Y_LPARAM(wp));
          break;
        default:
          break;
      }
      return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
  }

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<WinTray*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      self->hwnd_ = h;
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WinTray*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    return self ? self->handle(msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
  }

  TrayOptions opts_;
  NotifyIcon notify_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  std::wstring tip_;
  TrayRetry retry_;
  bool added_ = false;
  ULONGLONG retry_until_ = 0;
};

}  // namespace

std::wstring balloon_text(const std::string& text, std::size_t room) {
  std::wstring w = platform::win::wide(text);
  if (room == 0 || w.size() < room) return w;
  std::size_t n = room - 1;
  if (IS_HIGH_SURROGATE(w[n - 1])) --n;
  return w.substr(0, n);
}

std::wstring tray_tooltip(const std::string& text) {
  std::wstring w = platform::win::wide(text);
  constexpr std::size_t kMax = std::size(NOTIFYICONDATAW{}.szTip) - 1;
  if (w.size() <= kMax) return w;
  std::size_t n = kMax;
  if (IS_HIGH_SURROGATE(w[n - 1])) --n;  // never half of a character
  return w.substr(0, n);
}

Result<std::unique_ptr<Tray>> create_tray_win(TrayOptions opts, NotifyIcon notify, TrayRetry retry) {
  auto t = std::make_unique<WinTray>(std::move(opts), std::move(notify), retry);
  std::string error;
  if (!t->build(error)) return fail(error);
  return std::unique_ptr<Tray>(std::move(t));
}

}  // namespace velkor::shell::win
