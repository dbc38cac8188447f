#include "platform/system_watch.h"

// winsock2 before windows.h (through win.h) for the IP Helper headers.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <future>
#include <thread>

#include "platform/windows/win.h"

namespace velkor::platform {

namespace {

class WindowsWatch final : public SystemWatch {
 public:
  WindowsWatch(std::function<void(SystemChange)> on, std::function<void(const std::string&)> note)
      : on_(std::move(on)), note_(std::move(note)) {}
  ~WindowsWatch() override {
    if (interface_) ::CancelMibChangeNotify2(interface_);
    if (address_) ::CancelMibChangeNotify2(address_);
    if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }
  WindowsWatch(const WindowsWatch&) = delete;
  WindowsWatch& operator=(const WindowsWatch&) = delete;

  Result<void> start() {
    std::promise<std::string> made;
    auto ready = made.get_future();
    thread_ = std::thread([this, &made] { pump(made); });
    std::string window_error = ready.get();
    if (!window_error.empty()) degraded_ = "power window: " + window_error;
    std::string net_error;
    if (::NotifyIpInterfaceChange(AF_UNSPEC, &WindowsWatch::on_interface, this, FALSE, &interface_) != NO_ERROR)
      net_error = "interface notifications refused";
    if (::NotifyUnicastIpAddressChange(AF_UNSPEC, &WindowsWatch::on_address, this, FALSE, &address_) != NO_ERROR)
      net_error = "address notifications refused";
    if (!net_error.empty()) degraded_ += (degraded_.empty() ? "" : "; ") + net_error;
    if (!window_ && !interface_ && !address_) return fail(degraded_);
    if (!degraded_.empty()) note_(degraded_);
    return {};
  }

 private:
  static void CALLBACK on_interface(PVOID self, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    static_cast<WindowsWatch*>(self)->on_(SystemChange::network);
  }
  static void CALLBACK on_address(PVOID self, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
    static_cast<WindowsWatch*>(self)->on_(SystemChange::network);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WindowsWatch*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_POWERBROADCAST && self) {
      if (wp == PBT_APMSUSPEND) self->on_(SystemChange::suspending);
      // Automatic resume comes on every wake; the suspend one only after a user's input.
      if (wp == PBT_APMRESUMEAUTOMATIC) self->on_(SystemChange::resumed);
      return TRUE;
    }
    if (msg == WM_CLOSE) {
      ::DestroyWindow(hwnd);
      return 0;
    }
    if (msg == WM_DESTROY) {
      ::PostQuitMessage(0);
      return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }

  // The window lives on this thread: its messages come through this loop. A top-level
  // window, never shown: message-only windows get no broadcasts.
  void pump(std::promise<std::string>& made) {
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowsWatch::window_proc;
    wc.hInstance = inst;
    wc.lpszClassName = kSystemWatchWindowClass;
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      made.set_value(win::last_error_text());
      return;
    }
    HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kSystemWatchWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, inst, nullptr);
    if (!hwnd) {
      made.set_value(win::last_error_text());
      return;
    }
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = hwnd;
    made.set_value({});
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  std::function<void(SystemChange)> on_;
  std::function<void(const std::string&)> note_;
  std::thread thread_;
  HWND window_ = nullptr;
  HANDLE interface_ = nullptr;
  HANDLE address_ = nullptr;
  std::string degraded_;
};

}  // namespace

Result<std::unique_ptr<SystemWatch>> watch_system(std::function<void(SystemChange)> on,
                                                  std::function<void(const std::string&)> note) {
  auto w = std::make_unique<WindowsWatch>(std::move(on), std::move(note));
  if (auto r = w->start(); !r) return fail(r.error());
  return std::unique_ptr<SystemWatch>(std::move(w));
}

}  // namespace velkor::platform
