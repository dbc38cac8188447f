#pragma once
// The window with a loader of the caller's choosing (tests hand in a fake runtime).
#include <memory>
#include <string>

#include "shell/webview.h"
#include "shell/win/webview2_loader.h"

namespace velkor::shell::win {

// The origin the page is served from inside the view.
inline constexpr const char* kPageOrigin = "https://velkor.localhost/";

Result<std::unique_ptr<Window>> create_window_win(const WindowOptions& opts, PageServer serve,
                                                  WebView2Loader& loader);

}  // namespace velkor::shell::win
