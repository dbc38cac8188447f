#pragma once
// The window with a loader of the caller's choosing (tests hand in a fake runtime).
#include <chrono>
#include <memory>
#include <string>

#include "shell/webview.h"
#include "shell/win/webview2_loader.h"

namespace velkor::shell::win {

// The origin the page is served from inside the view.
inline constexpr const char* kPageOrigin = "https://velkor.localhost/";

// How long the window waits on the runtime (tests shorten them).
struct WinTimings {
  std::chrono::milliseconds suspend_after{30000};  // hidden this long: the page is suspended
  std::chrono::milliseconds retry_every{500};      // a view that failed with a passing error
  std::chrono::milliseconds retry_for{10000};
};

// The window's text when its view could not be made (or failed too often), above a retry
// button; the tunnel and the tray are untouched.
std::wstring view_failed_text();

// The view is made when the window is first shown (a start in the tray makes none).
Result<std::unique_ptr<Window>> create_window_win(const WindowOptions& opts, PageServer serve,
                                                  WebView2Loader& loader, WinTimings timings = {});

}  // namespace velkor::shell::win
