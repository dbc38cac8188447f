#pragma once
// The window: one small interface, one back end per platform (shell/gtk/ first, then
// shell/win/). Platform-neutral code (the bridge, shell_app, start-up) talks only to
// these classes and to tray.h and instance.h; each back end supplies init_platform()
// and create_window().
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velkor::shell {

struct WindowOptions {
  std::string title;
  int width = 0, height = 0;          // logical pixels
  int min_width = 0, min_height = 0;
  bool decorated = true;              // false: the page draws its own title bar
  // Scripts injected into the top frame before any page script, each an expression
  // "((post, platform) => { ... })" that the back end calls with its own transport:
  // post(text) sends one message to on_message(), platform is platform_name(). Both are
  // bound before the page runs, so the page cannot swap them.
  std::vector<std::string> bridge_scripts;
  std::string csp;                    // Content-Security-Policy header of every page response
  std::string_view icon_png;          // window icon
  bool automation = false;            // the view is driven by the platform's WebDriver
};

// Answers the page's own origin: the file at a path under it, or nothing.
struct PageFile {
  std::string_view data;  // must outlive the window (the page is compiled in)
  std::string_view mime;
};
using PageServer = std::function<std::optional<PageFile>(std::string_view path)>;

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; "*" matches every file
};

struct DialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
};

// Chosen paths (UTF-8), or nothing when the user cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

class Window {
 public:
  virtual ~Window() = default;

  // Event loop; run() returns after terminate().
  virtual void run() = 0;
  virtual void terminate(int exit_code) = 0;
  virtual int exit_code() const = 0;
  // Runs f on the main thread; safe from any thread.
  virtual void dispatch(std::function<void()> f) = 0;

  // The page's origin, chosen by the back end ("velkor://app/" on GTK); it ends in "/".
  // Only addresses under it are shown, and only they may post messages.
  virtual std::string origin() const = 0;
  // "linux", "windows": what the bridge scripts receive as platform.
  virtual std::string platform_name() const = 0;

  // Page: messages posted through the bridge's post(), scripts run in the page (main thread).
  virtual void on_message(std::function<void(std::string_view)> handler) = 0;
  virtual void eval(const std::string& js) = 0;
  // Loads a page path under origin() ("index.html").
  virtual void navigate(std::string_view path) = 0;

  // Window actions; failures are ignored, as the page and the tray expect.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void toggle_maximize() = 0;
  virtual void start_dragging() = 0;
  // The system's close request: goes through the same handler as the window manager's.
  virtual void request_close() = 0;
  virtual bool visible() const = 0;
  // Called instead of closing; the window stays alive.
  virtual void on_close_requested(std::function<void()> handler) = 0;
  // The user's session is ending (logoff, shutdown): the handler runs on the main thread
  // and the session waits for it to return. Back ends without such a notice never call it.
  virtual void on_session_end(std::function<void()> handler) { (void)handler; }

  // Desktop services. The failure text is the system's own.
  virtual void open_dialog(const DialogOptions& opts, DialogDone done) = 0;
  virtual Result<void> open_uri(const std::string& uri) = 0;
  virtual Result<void> reveal_item(const std::string& path) = 0;
};

// What the page may have the system open: web and mail addresses. Anything else handed to
// the system (file:, custom schemes) could start a program. One rule for the bridge and
// every window back end.
inline bool openable_address(std::string_view uri) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://"), std::string_view("mailto:")}) {
    if (uri.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(uri[i])) == scheme[i];
    if (same) return true;
  }
  return false;
}

// Connects to the display; the reason when there is none.
Result<void> init_platform(int& argc, char**& argv);
Result<std::unique_ptr<Window>> create_window(const WindowOptions& opts, PageServer server);
// The program cannot start: says so where the user looks (the log has the line already).
// A start in the background says nothing on screen.
void show_startup_failure(const std::string& why, bool background);

}  // namespace velkor::shell
