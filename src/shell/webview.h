#pragma once
// The window engine: one small interface, one back end per platform (gtk/ first).
// Platform-neutral code (the bridge, start-up) talks only to these classes; each back
// end supplies create_engine() and create_tray().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::shell {

struct WindowOptions {
  std::string title;
  int width = 0, height = 0;          // logical pixels
  int min_width = 0, min_height = 0;
  bool decorated = true;              // false: the page draws its own title bar
  std::string init_script;            // runs in the top frame before any page script
  std::string scheme;                 // custom scheme the page is served from, e.g. "velkor"
  std::string origin;                 // "velkor://app/": the only address the view may show
  std::string csp;                    // Content-Security-Policy header of every page response
  std::string_view icon_png;          // window icon
  bool automation = false;            // the view is driven by WebKit's WebDriver
};

// Answers the custom scheme: the file at a path under the origin, or nothing.
struct PageFile {
  std::string_view data;  // must outlive the engine (the page is compiled in)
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

// Chosen paths, or nothing when the user cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

class Engine {
 public:
  virtual ~Engine() = default;

  // Event loop; run() returns after terminate().
  virtual void run() = 0;
  virtual void terminate(int exit_code) = 0;
  virtual int exit_code() const = 0;
  // Runs f on the main thread; safe from any thread.
  virtual void dispatch(std::function<void()> f) = 0;

  // Page: messages posted by the init script, scripts run in the page (main thread).
  virtual void on_message(std::function<void(std::string_view)> handler) = 0;
  virtual void eval(const std::string& js) = 0;
  virtual void navigate(const std::string& url) = 0;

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

  // Desktop services.
  virtual void open_dialog(const DialogOptions& opts, DialogDone done) = 0;
  virtual bool open_uri(const std::string& uri, std::string& error) = 0;
  virtual bool reveal_item(const std::string& path, std::string& error) = 0;
};

struct TrayItem {
  std::string id;
  std::string label;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // The text the tray host shows for the icon (a tooltip where the host has one).
  virtual void set_status_text(const std::string& text) = 0;
};

struct TrayOptions {
  std::string id;
  std::string status_text;
  std::string_view icon_png;
  std::vector<TrayItem> items;
  std::function<void(const std::string& id)> on_item;
  std::function<void()> on_activate;  // primary click released on the icon
};

// Connects to the display; false (with the reason) when there is none.
bool init_platform(int& argc, char**& argv, std::string& error);
std::unique_ptr<Engine> create_engine(const WindowOptions& opts, const PageServer& server, std::string& error);
std::unique_ptr<Tray> create_tray(TrayOptions opts, std::string& error);
// Starts a program without waiting for it (the restart after an update).
bool spawn_detached(const std::string& path, std::string& error);

}  // namespace velkor::shell
