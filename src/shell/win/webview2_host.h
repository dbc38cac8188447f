#pragma once
// The page in WebView2: the view inside our window, the page served from memory on the
// program's own origin with its security policy, every other address refused, and
// messages taken only from the page itself. Calls made before the view (with its bridge
// script in place) exists wait, in order, until it does. The view outlives the runtime's
// own failures: a passing error while it is made is retried, a crashed page is reloaded,
// a lost browser process is replaced; only repeated failures are given up on, and
// retry() starts over. Main thread only.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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
  std::wstring language = L"fa";      // the runtime's own texts (form validation bubbles)
  COREWEBVIEW2_COLOR background{255, 0x0b, 0x0f, 0x1a};  // shown before the page paints
  // Creation failing with a passing error is tried again every `retry_every` for `retry_for`.
  std::chrono::milliseconds retry_every{500};
  std::chrono::milliseconds retry_for{10000};
  // This many runtime process failures within `crash_window` are given up on.
  int crash_limit = 3;
  std::chrono::milliseconds crash_window{60000};
  // Scripts for the page held while it is suspended or not there yet; past this many the
  // page is reloaded instead (it boots again from the core's state).
  std::size_t max_held = 256;
};

class WebView2Host {
 public:
  WebView2Host(WebView2Loader& loader, HWND parent, HostOptions opts);
  ~WebView2Host();
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  // Starts creating the view; it appears later, through the message loop. Failures go
  // to on_failed().
  void start();
  bool started() const { return started_; }
  // Given up: the view could not be made, or the runtime failed too often. The text says why.
  void on_failed(std::function<void(const std::string&)> f) { failed_ = std::move(f); }
  // The view is there (again) with its page loading.
  void on_ready(std::function<void()> f) { ready_cb_ = std::move(f); }
  void on_message(std::function<void(std::string_view)> f) { message_ = std::move(f); }
  // After a failure: a new environment and view, the last page loaded in it.
  void retry();
  bool failed() const { return failed_once_; }

  void navigate(const std::string& url);
  void eval(const std::string& js);
  void set_bounds(const RECT& r);
  void set_visible(bool visible);
  void focus();
  // The window moved: popups the view draws (a <select>'s list) follow it.
  void parent_moved();
  // Hidden a while: the runtime may stop the page's work until the view is shown.
  void suspend();
  bool ready() const { return ready_; }

 private:
  void create();
  void environment_ready(int gen, HRESULT hr, ICoreWebView2Environment* env);
  void controller_ready(int gen, HRESULT hr, ICoreWebView2Controller* controller);
  void script_added(int gen, HRESULT hr);
  void configure();
  void creation_failed(const std::string& what, HRESULT hr);
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void give_up(const std::string& why);
  void drop_view();
  void when_ready(std::function<void()> f, bool script = false, bool navigation = false);
  void flush();
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  bool own_address(std::wstring_view uri) const;
  void after(std::chrono::milliseconds delay, std::function<void()> f);
  static void CALLBACK timer_proc(HWND, UINT, UINT_PTR id, DWORD);

  struct Held {
    std::function<void()> run;
    bool script = false;      // an eval, dropped when too many wait or the page starts over
    bool navigation = false;  // the page itself, loaded again in a new view
  };

  WebView2Loader& loader_;
  HWND parent_;
  HostOptions opts_;
  std::wstring origin_;
  Com<ICoreWebView2Environment> env_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  std::vector<Held> pending_;
  std::size_t held_scripts_ = 0;
  bool reload_when_ready_ = false;
  std::string page_url_;
  RECT bounds_{};
  bool visible_ = false;
  bool started_ = false;
  bool ready_ = false;
  bool suspended_ = false;
  bool failed_once_ = false;
  int generation_ = 0;  // one per attempt at making the view; older completions are ignored
  std::chrono::steady_clock::time_point give_up_at_{};
  std::vector<std::chrono::steady_clock::time_point> crashes_;
  std::function<void(const std::string&)> failed_;
  std::function<void()> ready_cb_;
  std::function<void(std::string_view)> message_;
  // Set while this host lives: completions arriving after it went do nothing.
  std::shared_ptr<WebView2Host*> alive_;
};

}  // namespace velkor::shell::win
