#pragma once
// A stand-in WebView2 runtime for tests: the environment, controller and view the host
// talks to, with no browser behind them. Completions and events arrive through the
// message loop of the thread that made the call, as the real runtime delivers them.
// Tests drive it as a page would (requests, navigations, messages) and read back what
// the host did to it.
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "WebView2.h"

namespace velkor::fake {

struct Response {
  int status = 0;  // 0: nobody answered
  std::wstring headers;
  std::string body;
};

struct Knobs {
  HRESULT version = S_OK;      // what the version query answers (0x80070002: no runtime)
  HRESULT environment = S_OK;  // the environment's completion result
  HRESULT controller = S_OK;   // the controller's completion result
};

// One per process: the runtime the loader functions below hand out.
class Runtime {
 public:
  static Runtime& get();

  Knobs knobs;
  // Everything the host asked of the view, in order: "navigate URI", "exec SCRIPT",
  // "script SCRIPT" (document-created), "filter URI", "bounds L,T,R,B", "visible 0|1",
  // "focus", "settings devtools=0 menus=0 zoom=0 keys=0".
  std::vector<std::wstring> calls;
  std::wstring user_data;
  bool view_ready = false;

  // The page's side.
  Response request(const std::wstring& uri);
  bool navigation_allowed(const std::wstring& uri, bool frame = false);
  bool new_window_handled(const std::wstring& uri);
  void post_message(const std::wstring& source, const std::wstring& text);

  // Runs f through the message loop (the runtime's way of calling back).
  void later(std::function<void()> f);
  // Pumps messages until pred() or the time is up.
  bool pump_until(const std::function<bool()>& pred, DWORD ms = 5000);
  void reset();

  // Handlers the host registered, by event.
  std::vector<ICoreWebView2WebResourceRequestedEventHandler*> on_request;
  std::vector<ICoreWebView2NavigationStartingEventHandler*> on_navigation;
  std::vector<ICoreWebView2NavigationStartingEventHandler*> on_frame_navigation;
  std::vector<ICoreWebView2NewWindowRequestedEventHandler*> on_new_window;
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> on_message;
  ICoreWebView2* view = nullptr;
  // Called when a navigation's document was served (the page "loaded").
  std::function<void(const std::wstring& uri)> on_loaded;

 private:
  Runtime();
  HWND hwnd_ = nullptr;
};

// The loader DLL's two entry points.
HRESULT version_string(LPWSTR* out);
HRESULT create_environment(PCWSTR user_data, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace velkor::fake
