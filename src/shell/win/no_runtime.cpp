#include "shell/win/no_runtime.h"

#include <cstdio>
#include <cstdlib>

#include "log/log.h"
#include "platform/windows/win.h"
#include "shell/win/webview2_loader.h"

namespace velkor::shell::win {

std::wstring no_runtime_text() {
  return platform::win::wide(
      "ولکور برای نمایش پنجره‌اش به «Microsoft Edge WebView2 Runtime» نیاز دارد که روی این رایانه نصب نیست.\n\n"
      "آن را از نشانی زیر دریافت و نصب کنید و سپس ولکور را دوباره باز کنید:\n"
      "https://developer.microsoft.com/microsoft-edge/webview2/");
}

void exit_without_runtime(HRESULT hr) {
  logging::error("window.no_runtime", "error=" + hresult_text(hr));
  MessageBoxW(nullptr, no_runtime_text().c_str(), L"Velkor",
              MB_OK | MB_ICONERROR | MB_RTLREADING | MB_RIGHT | MB_SETFOREGROUND);
  std::fflush(nullptr);
  std::_Exit(kNoRuntimeExitCode);
}

}  // namespace velkor::shell::win
