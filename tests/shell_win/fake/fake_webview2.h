#pragma once
// A stand-in WebView2 runtime for tests: the environment, controller and view the host
// talks to, with no browser behind them. Completions and events arrive through the
// message loop of the thread that made the call, as the real runtime delivers them.
// Tests drive it as a page would (requests, navigations, messages) and read back what
// the host did to it.
//
// Where the real runtime is less kind than a simple fake would be, this one follows it
// (each with where that is recorded in public):
// - AddScriptToExecuteOnDocumentCreated completes later, through the message loop, and
//   a document created before that completion runs without the script. The reference
//   documents the completion handler as the point from which the script is in place; the
//   WebView2Feedback tracker records additions that took over a second on a loaded machine.
// - Event and completion handlers must not run a message loop of their own (a modal
//   dialog, a message box): the reference's threading-model page says re-entrancy there is
//   not supported, and WebView2Feedback reports show the host ending with 0x80000003 or
//   hanging. The fake counts every loop that ran inside one of its handlers.
// - ProcessFailed comes in kinds; after BROWSER_PROCESS_EXITED the controller and view are
//   dead (their calls fail) and no event of theirs fires again, as the reference's "process
//   model" and ProcessFailed pages describe: the host must make a new environment.
// - Creating the environment or the controller can fail for a while and then succeed:
//   0x80070490 early at logon, 0x800700AA while the previous browser process of the same
//   profile is still exiting (both in WebView2Feedback reports).
// - TrySuspend refuses a visible view and completes later; showing the view resumes it
//   (the reference's TrySuspend and put_IsVisible pages).
// - ContextMenuRequested is raised only while default context menus are enabled (the
//   reference's AreDefaultContextMenusEnabled page); its items carry the runtime's names
//   ("cut", "copy", "paste", "selectAll", "emoji", "inspectElement", ...).
#include <windows.h>

#include <deque>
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
  // The next creations fail with these, one each, before the results above apply.
  std::deque<HRESULT> environment_failures;
  std::deque<HRESULT> controller_failures;
  // How long after its call a document-created script is in place.
  DWORD script_added_ms = 60;
};

// A document the view created: its address and how many document-created scripts ran in it.
struct Document {
  std::wstring uri;
  int scripts = 0;
};

// One per process: the runtime the loader functions below hand out.
class Runtime {
 public:
  static Runtime& get();

  Knobs knobs;
  // Everything the host asked of the view, in order: "navigate URI", "exec SCRIPT",
  // "script SCRIPT" (document-created), "filter URI", "bounds L,T,R,B", "visible 0|1",
  // "focus", "settings devtools=0 menus=0 zoom=0 keys=0", "reload", "suspend", "resume",
  // "parent moved", "autofill 0|1", "password 0|1", "pinch 0|1", "swipe 0|1",
  // "drop 0|1", "background A,R,G,B", "language TAG".
  std::vector<std::wstring> calls;
  std::wstring user_data;
  bool view_ready = false;
  std::vector<Document> documents;
  int nested_loops = 0;  // message loops that ran inside one of the host's handlers
  bool suspended = false;
  bool visible = true;   // the controller's IsVisible (the runtime's default)

  // The page's side.
  Response request(const std::wstring& uri);
  bool navigation_allowed(const std::wstring& uri, bool frame = false);
  bool new_window_handled(const std::wstring& uri);
  void post_message(const std::wstring& source, const std::wstring& text);
  // A process of the runtime failed: the host's ProcessFailed handlers run (later, through
  // the loop); BROWSER_PROCESS_EXITED kills the current controller and view first.
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // A key the view has focus for: true when the host handled it.
  bool key(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT vk);
  // A right click on a text field (editable) or elsewhere: the names of the menu's items as
  // the host left them, or nothing when it handled the request (no menu is shown).
  std::vector<std::wstring> context_menu(bool editable);

  // Runs f through the message loop (the runtime's way of calling back), `ms` later.
  void later(std::function<void()> f, DWORD ms = 0);
  // Runs a handler of the host's, counting any message loop it runs inside.
  void in_handler(const std::function<void()>& f);
  // Pumps messages until pred() or the time is up.
  bool pump_until(const std::function<bool()>& pred, DWORD ms = 5000);
  void reset();

  // Handlers the host registered on the live view, by event.
  std::vector<ICoreWebView2WebResourceRequestedEventHandler*> on_request;
  std::vector<ICoreWebView2NavigationStartingEventHandler*> on_navigation;
  std::vector<ICoreWebView2NavigationStartingEventHandler*> on_frame_navigation;
  std::vector<ICoreWebView2NewWindowRequestedEventHandler*> on_new_window;
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> on_message;
  std::vector<ICoreWebView2ProcessFailedEventHandler*> on_process_failed;
  std::vector<ICoreWebView2AcceleratorKeyPressedEventHandler*> on_key;
  std::vector<ICoreWebView2ContextMenuRequestedEventHandler*> on_context_menu;
  ICoreWebView2* view = nullptr;
  // Called when a navigation's document was served (the page "loaded").
  std::function<void(const std::wstring& uri)> on_loaded;

  // Objects made before the browser process last exited are dead.
  int generation = 0;
  int scripts_in_place = 0;  // document-created scripts whose addition completed on the live view
  std::wstring current_uri;

 private:
  Runtime();
  void release_handlers();
  HWND hwnd_ = nullptr;
  int depth_ = 0;
};

// The loader DLL's two entry points.
HRESULT version_string(LPWSTR* out);
HRESULT create_environment(PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace velkor::fake
