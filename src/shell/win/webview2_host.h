#pragma once
// The page in WebView2: the view inside our window, the page served from memory on the
// program's own origin with its security policy, every other address refused, and
// messages taken only from the page itself. Calls made before the view exists wait,
// in order, until it does. Main thread only.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "shell/webview.h"
#include "shell/win/com.h"
#include "shell/win/webview2_loader.h"

namespace velkor::shell::win {

struct HostOptions {
  std::string origin;                 // "https://velkor.localhost/": the only address the view shows
  std::string csp;                    // Content-Security-Policy of every response
  std::string init_script;            // runs in every document before its own scripts
  PageServer serve;                   // the page's files by path under the origin
  std::filesystem::path user_data;    // the view's profile; never the program folder
  bool developer = false;             // developer tools, context menu and browser keys
};

class WebView2Host {
 public:
  WebView2Host(WebView2Loader& loader, HWND parent, HostOptions opts);
  ~WebView2Host();
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  // Starts creating the view; it appears later, through the message loop.
  Result<void> start();
  // The view could not be created (environment or controller); the text names why.
  void on_failed(std::function<void(const std::string&)> f) { failed_ = std::move(f); }
  void on_message(std::function<void(std::string_view)> f) { message_ = std::move(f); }

  void navigate(const std::string& url);
  void eval(const std::string& js);
  void set_bounds(const RECT& r);
  void set_visible(bool visible);
  void focus();
  bool ready() const { return static_cast<bool>(view_); }

 private:
  void environment_ready(HRESULT hr, ICoreWebView2Environment* env);
  void controller_ready(HRESULT hr, ICoreWebView2Controller* controller);
  void configure();
  void fail_with(const std::string& what, HRESULT hr);
  void when_ready(std::function<void()> f);
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  bool own_address(std::wstring_view uri) const;

  WebView2Loader& loader_;
  HWND parent_;
  HostOptions opts_;
  std::wstring origin_;
  Com<ICoreWebView2Environment> env_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  std::vector<std::function<void()>> pending_;
  RECT bounds_{};
  bool visible_ = true;
  bool failed_once_ = false;
  std::function<void(const std::string&)> failed_;
  std::function<void(std::string_view)> message_;
  // Set while this host lives: completions arriving after it went do nothing.
  std::shared_ptr<WebView2Host*> alive_;
};

}  // namespace velkor::shell::win
