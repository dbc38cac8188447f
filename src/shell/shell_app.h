#pragma once
// The window program once the core runs: the window with its bridge and update
// session, the tray, the single-instance hand-over, quitting and restarting. It is
// also what the core reports through (events, the tray's text, showing the window).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/host.h"
#include "app/tray_model.h"
#include "common/events.h"
#include "common/result.h"
#include "shell/instance.h"
#include "shell/tray.h"
#include "shell/update/session.h"
#include "shell/webview.h"

namespace velkor::shell {

class Bridge;

struct ShellOptions {
  std::string api_base;          // the web service, allowed as an image source
  bool automation = false;       // started by the platform's WebDriver
  std::string ready_selector;    // benchmarks: report when this element first appears
  bool start_hidden = false;     // started with the system: in the tray, the window not shown
  bool no_bridge = false;        // tests: the page loads without its bridge, as a lost script would leave it
  // How long after the window is shown the tray is made (sooner when the window is closed).
  std::chrono::milliseconds tray_delay{2000};
};

class ShellApp final : public EventSink, public TrayStatus {
 public:
  ShellApp();
  ~ShellApp() override;

  // After init_platform(): the window (loading its page) and the bridge; then the window
  // is shown and the tray follows a moment later (started hidden: the tray at once, the
  // window not shown). The instance, when there is one, is the primary.
  Result<void> open(app::Core& core, std::unique_ptr<SingleInstance> instance, const ShellOptions& options);
  // The event loop; the exit code once it ends.
  int run();
  // Sanitized builds end normally: the core's work stops while the window still exists.
  void stop_core();

  // Stops the tunnel off the main thread, in line with the direct commands, then ends
  // the loop with code.
  void quit(int code);
  // The same tunnel stop, then the new copy starts and this one ends; failed runs on
  // the main thread when it could not start.
  void relaunch(std::function<void()> failed);

  // EventSink, TrayStatus: from any thread, also before the window exists.
  void emit(const std::string& event, const json& payload) override;
  void set_tray_status(bool connected) override;
  void set_tray_reconnecting() override;
  void set_tray_problem(const std::string& why) override;
  void set_tray_connecting() override;
  void show_main_window() override;

 private:
  void restart_now(const std::function<void()>& failed);  // main thread, tunnel stopped
  void end_session();  // main thread: the tunnel stopped before returning
  void keep_instance(std::unique_ptr<SingleInstance> instance);
  bool on_page_message(std::string_view message);
  Result<void> make_tray();          // main thread
  void ensure_tray();                // main thread: the tray, unless it exists or failed
  // main thread: the model's state onto the tray (kept for a tray made later), and its notice
  void show_tray(const std::optional<app::TrayNotice>& notice);
  void tray_item(const std::string& id);  // main thread

  app::Core* core_ = nullptr;
  std::unique_ptr<update::Updater> updater_;
  std::unique_ptr<update::Session> updates_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<SingleInstance> instance_;
  bool tray_failed_ = false;
  app::TrayModel tray_model_;  // main thread
  std::string tray_icon_;       // the icon the tray shows now
  bool ready_probe_ = false;
  std::atomic<Window*> live_{nullptr};  // set once window and bridge exist
};

}  // namespace velkor::shell
