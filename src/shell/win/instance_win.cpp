#include "shell/win/instance_win.h"

#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "log/log.h"
#include "platform/windows/win.h"
#include "shell/instance.h"

namespace velkor::shell {
namespace {

using namespace velkor::shell::win;

class WinInstance final : public SingleInstance {
 public:
  WinInstance(Role role, HANDLE mutex) : role_(role), mutex_(mutex) {}
  ~WinInstance() override { release(); }

  Role role() const override { return role_; }

  bool listen(std::string& error) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WinInstance::proc;
    wc.hInstance = inst;
    wc.lpszClassName = kInstanceWindowClass;
    RegisterClassExW(&wc);
    show_ = RegisterWindowMessageW(kShowMessage);
    quit_ = RegisterWindowMessageW(kQuitMessage);
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kInstanceWindowClass, L"Velkor", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            inst, this);
    if (!hwnd_) {
      error = "instance window: " + platform::win::last_error_text();
      return false;
    }
    return true;
  }

  void on_second_start(std::function<void()> h) override { show_handler_ = std::move(h); }
  void on_quit_request(std::function<void()> h) override { quit_handler_ = std::move(h); }

  void release() override {
    if (hwnd_) DestroyWindow(std::exchange(hwnd_, nullptr));
    mutex_.reset();
  }

 private:
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == show_ && show_) {
      if (show_handler_) show_handler_();
      return 0;
    }
    if ((msg == quit_ && quit_) || msg == WM_CLOSE) {
      if (quit_handler_) {
        quit_handler_();
        return 0;
      }
      // Still starting (or telling the user WebView2 is missing): nothing to stop yet.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
  }

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<WinInstance*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      self->hwnd_ = h;
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WinInstance*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    return self ? self->handle(msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
  }

  Role role_;
  platform::win::Handle mutex_;
  HWND hwnd_ = nullptr;
  UINT show_ = 0, quit_ = 0;
  std::function<void()> show_handler_, quit_handler_;
};

}  // namespace

Result<std::unique_ptr<SingleInstance>> claim_single_instance() {
  std::wstring name = instance_mutex_name();
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!m) return fail("mutex: " + platform::win::last_error_text());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);  // held no longer than needed: the running copy owns the name
    // A copy that is ending or hung does not answer; this one ends anyway.
    if (!notify_running_copy(std::chrono::seconds(5))) logging::warn("app.second_start", "error=no answer");
    return std::unique_ptr<SingleInstance>(std::make_unique<WinInstance>(SingleInstance::Role::secondary, nullptr));
  }
  auto inst = std::make_unique<WinInstance>(SingleInstance::Role::primary, m);
  std::string error;
  if (!inst->listen(error)) return fail(error);
  return std::unique_ptr<SingleInstance>(std::move(inst));
}

namespace win {

std::wstring instance_mutex_name() {
  std::wstring sid = L"user";
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buf(new BYTE[size ? size : 1]);
    LPWSTR text = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buf.get(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &text)) {
      sid = text;
      LocalFree(text);
    }
    CloseHandle(token);
  }
  return L"Local\\Velkor-" + sid;
}

bool notify_running_copy(std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  // The running copy may still be starting: its window comes a moment after its mutex.
  for (;;) {
    if (HWND h = FindWindowW(kInstanceWindowClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      AllowSetForegroundWindow(pid);
      return PostMessageW(h, RegisterWindowMessageW(kShowMessage), 0, 0) != 0;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace win
}  // namespace velkor::shell
